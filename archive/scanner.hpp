// Walks the working directory's tree in one pass and queues one record per
// entry in the directory table's pre-order, handing each file it keeps, open,
// to be packed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "archive/report.hpp"
#include "platform/directory.hpp"
#include "platform/file_system.hpp"

namespace vadero {

struct ScanOptions {
  std::string archiveName;      // as given; left out at the top level by name
  std::string targetDirectory;  // as given, for messages about it
  bool recurse = false;
  // The archive being written and the one it replaces: left out wherever met.
  std::vector<platform::FileId> ownFiles;
};

// A file the walk keeps: its record is queued, and it is open, so that
// whoever packs it never goes by its name again.
struct KeptFile {
  std::size_t record = kNoRecord;
  std::size_t parent = kNoRecord;  // its directory's record; kNoRecord: the top
  platform::InputFile input;
};

// Where the walk's findings go, in table order.
class ScanSink {
 public:
  virtual void report(ScanEvent event) = 0;
  // Right after the file's EntryFound.
  virtual void pack(KeptFile file) = 0;
  // Packing cannot go on (the archive cannot be written, the process ran
  // out of resources, or the report cannot reach anyone): the walk ends.
  virtual bool mustStop() const = 0;

 protected:
  ~ScanSink() = default;
};

struct ScanResult {
  enum Stop {
    Completed,
    SinkStopped,     // the sink could not go on: the archive or the report failed
    LostParent,      // the walk could not get back to a directory it left
    OutOfResources,  // the process ran out of descriptors or memory, as reported
  };
  Stop stop = Completed;
};

// The directory a scan starts in, or why it could not be opened.
using TopDirectory = platform::Result<std::unique_ptr<platform::Directory>>;

// Scans the tree below `top`, opening each file it keeps and handing it to
// `sink`. Records go to `table`. Names are looked at relative to the handle of
// their directory: the working directory is never changed.
ScanResult scanDirectory(TopDirectory top, const ScanOptions& options, PendingTable& table,
                         ScanSink& sink);

// The same scan without opening or packing anything: the events go straight
// to `report`.
ScanResult listDirectory(TopDirectory top, const ScanOptions& options, PendingTable& table,
                         ScanReport& report);

}  // namespace vadero
