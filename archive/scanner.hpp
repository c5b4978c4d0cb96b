// Walks the working directory's tree in one pass and queues one record per
// entry in the directory table's pre-order, packing each file as it is met.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/report.hpp"
#include "platform/file_system.hpp"

namespace vadero {

struct ScanOptions {
  std::string archiveName;      // as given; left out at the top level by name
  std::string targetDirectory;  // as given, for messages about it
  bool recurse = false;
  // The archive being written and the one it replaces: left out wherever met.
  std::vector<platform::FileId> ownFiles;
};

// Where files go; a listing-only scan has none.
struct Packing {
  FileCompressor& compressor;
  ArchiveStream& stream;
};

struct ScanResult {
  enum Stop {
    Completed,
    ArchiveFailed,   // the archive could not be written
    LostParent,      // the walk could not get back to a directory it left
    ReportLost,      // what the scan says can no longer reach anyone
    OutOfResources,  // the process ran out of descriptors or memory: `failure` says where
  };
  Stop stop = Completed;
  std::uint32_t rootCount = 0;
  std::string failure{};  // the "Error: " line of an OutOfResources stop
};

// Scans the working directory. Records go to `entries`; with `packing`, each
// file's data block is appended as soon as its record is queued. The working
// directory is the same again afterwards, unless the scan stopped early.
ScanResult scanDirectory(const ScanOptions& options, PendingEntries& entries, ScanReport& report,
                         const Packing* packing);

}  // namespace vadero
