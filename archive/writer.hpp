// Writes a whole archive in one forward pass: the header, every file's data
// block while the tree is scanned, then the directory table, and last the
// directory offset into the header.
#pragma once

#include <optional>
#include <string>

#include "archive/archive_stream.hpp"
#include "archive/file_progress.hpp"
#include "archive/report.hpp"
#include "archive/scanner.hpp"

namespace vadero {

// The message that ends a run whose scan had to stop, if it had to.
std::optional<std::string> describeStop(const ScanResult& result, const std::string& archiveName,
                                        platform::SysError streamError);

// Packs the working directory into `stream` and puts the archive in place.
// On failure, returns the line that says why; nothing is then left on disk.
// `progress`, when given, is told how far the packing has got.
std::optional<std::string> writeArchive(const ScanOptions& options, int compressionLevel,
                                        ArchiveStream& stream, ScanReport& report,
                                        FileProgress* progress = nullptr);

}  // namespace vadero
