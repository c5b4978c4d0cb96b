// Writes a whole archive in one forward pass: the header, every file's data
// block while the tree is scanned, then the directory table, and last the
// directory offset into the header.
#pragma once

#include <span>

#include "archive/archive_stream.hpp"
#include "archive/file_progress.hpp"
#include "archive/report.hpp"
#include "archive/walk.hpp"
#include "platform/process_limits.hpp"

namespace vadero {

// Packs the working directory into `stream` with `threads` compressing
// threads and puts the archive in place. A run that has to stop ends with a
// ScanStop report; nothing is then left on disk. `progress` is empty, or
// holds an observer for each compressing thread, told how far it has got.
// Packs on up to `threads` threads, as far as `limits` allow.
void writeArchive(const ScanOptions& options, int compressionLevel, unsigned threads,
                  const platform::ProcessLimits& limits, ArchiveStream& stream, ScanReport& report,
                  std::span<FileProgress* const> progress = {});

}  // namespace vadero
