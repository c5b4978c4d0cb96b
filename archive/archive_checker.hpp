// The strict test of an archive: everything vadero writes, checked.
#pragma once

#include <cstdint>
#include <span>

#include "archive/byte_source.hpp"
#include "archive/file_progress.hpp"
#include "archive/table_reader.hpp"

namespace vadero {

class CheckReport {
 public:
  virtual void problem(const ArchiveProblem& problem) = 0;

 protected:
  ~CheckReport() = default;
};

// Checks the header (magic, zero word, table offset), that the blocks follow
// one another in table order from the end of the header to the table, each
// block's stream, the names and child counts, and that the table ends at
// the end of the file. Reports each problem as it is found; returns how many
// there were, in table order whatever the thread count. Blocks are inflated
// on `threads` threads (BlockJobs), each by an inflater taken from a pool
// the check keeps for its run (InflaterPool); `progress` is empty or holds
// observersFor(threads) observers, told of every block and every piece of it
// read.
std::uint64_t checkArchive(ByteSource& source, CheckReport& report, unsigned threads = 1,
                           std::span<FileProgress* const> progress = {});

}  // namespace vadero
