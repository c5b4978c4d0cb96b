// What the archive builder has to say while it works, as typed events. The
// command line decides what of it reaches the console and in which words.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/result.hpp"

namespace vadero {

// An entry that is about to be packed (or listed).
struct EntryFound {
  std::string name;
  bool isDirectory = false;
  std::uint64_t size = 0;  // files only: the size the listing gave
};

// An entry skipped on purpose; the run still succeeds.
struct ScanWarning {
  enum Kind {
    LinkCycle,       // a link back into a directory being scanned
    AlreadyPacked,   // a directory entered through another link before
    NotRegularFile,  // a FIFO, socket or device
  };
  Kind kind = NotRegularFile;
  std::string name;
};

// The run did not do all it was asked to; unless it says otherwise, the
// entry named is left out.
struct ScanError {
  enum Kind {
    CannotReadDirectory,  // kept, empty; `reason` says why
    CannotReadFile,       // `reason` says why
    NameTooLong,
    FileTooLarge,
    FileChanged,      // packed at its listed size
    ListingBrokeOff,  // `code`: what was listed so far is packed; shown however quiet
    ZlibFailed,       // `code` is zlib's
  };
  Kind kind = CannotReadFile;
  std::string name;
  platform::SysError reason;
  long code = 0;
};

// The run had to stop before the archive was complete.
struct ScanStop {
  enum Kind {
    ArchiveFailed,  // the archive named could not be written, for `reason`
    LostParent,     // the walk could not get back to a directory it left
  };
  Kind kind = ArchiveFailed;
  std::string name;
  platform::SysError reason;
};

using ScanEvent = std::variant<EntryFound, ScanWarning, ScanError, ScanStop>;

class ScanReport {
 public:
  // Events arrive in the order the directory table lists their entries.
  virtual void report(const ScanEvent& event) = 0;
  // Called just before a finished archive takes its place: whatever was said
  // about it must have reached the reader by then, so that a reader who has
  // gone away (a closed pipe) stops the run while the old archive still stands.
  virtual void deliver() = 0;
  // Whether the report can no longer reach its reader. The run then stops as
  // soon as it can and puts no archive in place; saying why is left to
  // whoever owns the report's channel.
  virtual bool lost() const = 0;

 protected:
  ~ScanReport() = default;
};

}  // namespace vadero
