// Walks the working directory's tree in one pass and queues one record per
// entry in the directory table's pre-order. It reads directories and nothing
// else: the listing's types say where to descend, and only links and entries
// the listing gives no type for are looked up. Each file found is handed on
// to be examined, reported and packed by whoever packs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "archive/descriptor_budget.hpp"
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
  // The directories the walk may hold open below the top: its share of the
  // descriptors, which the run driver sets from the limits it read.
  std::size_t heldDirectories = DescriptorBudget(platform::openFilesLimit()).heldBelowTheTop();
};

// A file the walk found, as the listing or a link's target said. Its record
// is queued; what it is, it is not yet known: whoever packs it looks at it,
// in the directory it was listed in, held open for that.
struct FoundFile {
  std::shared_ptr<const platform::Directory> directory;
  std::string name;
  std::size_t record = kNoRecord;
  std::size_t parent = kNoRecord;            // its directory's record; kNoRecord: the top
  std::optional<platform::FileInfo> linked;  // what a link listed leads to, looked up by the walk
  // The archive being written and the one it replaces, known by identity.
  std::span<const platform::FileId> ownFiles;
};

// What looking at a found file settled.
struct FileVerdict {
  enum Kind {
    Kept,        // a regular file to pack, at `size`
    Own,         // one of the archive's own files: left out without a word
    NotRegular,  // a FIFO, socket or device: skipped, and said so
    Refused,     // left out, with `error`; `size` is what its line shows
  };
  Kind kind = Refused;
  std::uint64_t size = 0;
  ScanError::Kind error = ScanError::CannotReadFile;
  platform::SysError reason{};
  // A file kept, open, so that whoever packs it never goes by its name again;
  // none when it was only looked up.
  platform::OpenedReader input{};
};

// Looks at a found file as the archive takes it: opened when `opens`, and
// then known by what was opened, not by what was listed, as the name may
// have changed hands in between; a special file is never opened.
FileVerdict examineFile(const FoundFile& file, bool opens);
// What the walk reports for a file examined, in the order one thread reports
// it: its line and why it is left out, or that it is skipped, or nothing.
void reportVerdict(const std::string& name, const FileVerdict& verdict, ScanReport& report);
// Whether the verdict says the process ran short of descriptors or memory.
inline bool isShortage(const FileVerdict& verdict) {
  return verdict.kind == FileVerdict::Refused && verdict.reason.outOfResources();
}

// Where the walk's findings go, in table order.
class ScanSink {
 public:
  virtual void report(ScanEvent event) = 0;
  // A file found, its record queued: to be examined, reported and packed
  // in its place in the order.
  virtual void pack(FoundFile file) = 0;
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

// Scans the tree below `top`, handing each file found to `sink`. Records go to `table`. Names are
// looked at relative to the handle of their directory: the working directory is never changed.
ScanResult scanDirectory(TopDirectory top, const ScanOptions& options, PendingTable& table,
                         ScanSink& sink);

// The same scan without opening or packing anything: each file is looked up
// as it is found, and the events go straight to `report`.
ScanResult listDirectory(TopDirectory top, const ScanOptions& options, PendingTable& table,
                         ScanReport& report);

}  // namespace vadero
