/*
 * Walks an archive's table once and holds each file's block against a running offset, the place
 * where the previous block ended, so that gaps and misplaced blocks show up as they are met.
 * Blocks inside the data region are inflated and their bytes dropped. Each problem goes straight
 * to the report and is counted; only an archive that cannot be opened ends the check early.
 */
#include "archive/archive_checker.hpp"

#include <string>

#include "archive/archive.hpp"
#include "archive/block_reader.hpp"
#include "text/counted.hpp"

namespace vadero {
namespace {

class Checker {
 public:
  Checker(ByteSource& source, CheckReport& report, FileProgress* progress)
      : source_(source), report_(report), inflater_(source, progress) {}

  std::uint64_t run() {
    const OpenedArchive opened = openArchive(source_);
    if (opened.fatal) {
      problem(*opened.fatal);
      return problems_;
    }
    if (opened.header.zeroWord != 0)
      problem(wholeArchiveProblem("bytes 16 to 19 of the header are not zero"));
    TableReader table(source_, opened.header);
    while (table.next()) checkEntry(table);
    for (const ArchiveProblem& found : table.problems()) problem(found);
    // Asked only when the table itself had no problems: entries it failed to give could leave
    // their blocks looking unclaimed. With the table at 100 and the last block ending at 90, 10
    // bytes are reported.
    if (table.problems().empty() && nextBlock_ < table.tableOffset()) {
      const std::uint64_t unclaimed = table.tableOffset() - nextBlock_;
      problem(wholeArchiveProblem(counted(unclaimed, "byte", "bytes") +
                                  " of the data region belong to no entry"));
    }
    return problems_;
  }

 private:
  void checkEntry(const TableReader& table) {
    const ArchiveEntry& entry = table.entry();
    // The path is made only for a problem: in a deep tree it is long.
    const auto entryProblem = [&](std::string reason) {
      problem({std::string(table.path()) + (entry.isDirectory ? "/" : ""), std::move(reason)});
    };
    if (table.verdict() == Verdict::Refused) entryProblem("refused: " + table.refusal());
    if (entry.isDirectory) return;
    if (entry.childCount != 1) {
      entryProblem("a file's child count is " + std::to_string(entry.childCount) + ", not 1");
    }
    if (entry.dataOffset != nextBlock_) {
      entryProblem("the block begins at offset " + std::to_string(entry.dataOffset) + ", not at " +
                   std::to_string(nextBlock_));
    }
    if (!insideDataRegion(entry.dataOffset, entry.blockLength, table.tableOffset())) {
      entryProblem("the block lies outside the data region");
      return;
    }
    // Follows the record, not the expected place, so that one gap is reported once: a block of 10
    // bytes at 60 instead of 50 is a problem, and the next is then expected at 70.
    nextBlock_ = entry.dataOffset + entry.blockLength;
    const BlockOutcome outcome = inflater_.inflate(entry.dataOffset, entry.blockLength, nullptr);
    if (outcome.status != BlockStatus::Sound) entryProblem(describeBlock(outcome));
  }

  void problem(const ArchiveProblem& found) {
    ++problems_;
    report_.problem(found);
  }

  ByteSource& source_;
  CheckReport& report_;
  BlockInflater inflater_;
  std::uint64_t nextBlock_ = kHeaderSize;
  std::uint64_t problems_ = 0;
};

}  // namespace

std::uint64_t checkArchive(ByteSource& source, CheckReport& report, FileProgress* progress) {
  return Checker(source, report, progress).run();
}

}  // namespace vadero
