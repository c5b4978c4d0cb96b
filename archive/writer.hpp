// Writes a whole archive in one forward pass: the header, every file's data
// block while the tree is scanned, then the directory table, and last the
// directory offset into the header.
#pragma once

#include "archive/archive_stream.hpp"
#include "archive/report.hpp"
#include "archive/scanner.hpp"

namespace vadero {

// Packs the working directory into `stream` with `threads` compressing
// threads and puts the archive in place. A run that has to stop ends with a
// ScanStop report; nothing is then left on disk.
void writeArchive(const ScanOptions& options, int compressionLevel, unsigned threads,
                  ArchiveStream& stream, ScanReport& report);

}  // namespace vadero
