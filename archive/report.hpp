// What the archive builder has to say while it works. The command line
// decides what of it reaches the console.
#pragma once

#include <cstdint>
#include <string_view>

namespace vadero {

class ScanReport {
 public:
  // An entry that is about to be packed (or listed).
  virtual void directoryFound(std::string_view name) = 0;
  virtual void fileFound(std::string_view name, std::uint64_t size) = 0;
  // "Warning: ..." lines: an entry skipped on purpose; the run still succeeds.
  virtual void warning(std::string_view text) = 0;
  // "Error: ..." lines: the run did not do all it was asked to.
  virtual void error(std::string_view text) = 0;
  // An error that is shown however quiet the run is asked to be.
  virtual void fileSystemError(std::string_view text) = 0;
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
