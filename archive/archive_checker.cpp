#include "archive/archive_checker.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/block_jobs.hpp"
#include "text/counted.hpp"

namespace vadero {
namespace {

// A block this small is checked sooner than it is handed to another thread.
constexpr std::uint64_t kSlightBlock = 512;

class Checker {
 public:
  Checker(ByteSource& source, CheckReport& report, unsigned threads,
          std::span<FileProgress* const> progress)
      : source_(source), report_(report), jobs_(source, threads, progress) {}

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
    jobs_.finish();
    for (const ArchiveProblem& found : table.problems()) problem(found);
    if (table.problems().empty() && nextBlock_ < table.tableOffset()) {
      const std::uint64_t unclaimed = table.tableOffset() - nextBlock_;
      problem(wholeArchiveProblem(counted(unclaimed, "byte", "bytes") +
                                  " of the data region belong to no entry"));
    }
    return problems_;
  }

 private:
  // A block's check, and the problems its entry showed before it.
  class BlockCheck final : public BlockJob {
   public:
    BlockCheck(Checker& checker, std::vector<ArchiveProblem> before, std::string path,
               std::uint64_t offset, std::uint64_t length)
        : checker_(checker),
          before_(std::move(before)),
          path_(std::move(path)),
          offset_(offset),
          length_(length) {}

    void run(BlockInflater& inflater) override {
      outcome_ = inflater.inflate(offset_, length_, nullptr);
    }
    Settled settle(bool) override {
      checker_.problems(before_);
      if (outcome_.status != BlockStatus::Sound) checker_.problem({path_, describeBlock(outcome_)});
      return Settled::Done;
    }
    void undo() override {}

   private:
    Checker& checker_;
    std::vector<ArchiveProblem> before_;
    std::string path_;
    std::uint64_t offset_;
    std::uint64_t length_;
    BlockOutcome outcome_;
  };

  void checkEntry(const TableReader& table) {
    const ArchiveEntry& entry = table.entry();
    // The path is made only for a problem, or a block to check: in a deep
    // tree it is long.
    const auto shownPath = [&] {
      return std::string(table.path()) + (entry.isDirectory ? "/" : "");
    };
    std::vector<ArchiveProblem> found;
    const auto entryProblem = [&](std::string reason) {
      found.push_back({shownPath(), std::move(reason)});
    };
    if (table.verdict() == Verdict::Refused) entryProblem("refused: " + table.refusal());
    if (!entry.isDirectory) {
      if (entry.childCount != 1) {
        entryProblem("a file's child count is " + std::to_string(entry.childCount) + ", not 1");
      }
      if (entry.dataOffset != nextBlock_) {
        entryProblem("the block begins at offset " + std::to_string(entry.dataOffset) +
                     ", not at " + std::to_string(nextBlock_));
      }
      if (!insideDataRegion(entry.dataOffset, entry.blockLength, table.tableOffset())) {
        entryProblem("the block lies outside the data region");
      } else {
        nextBlock_ = entry.dataOffset + entry.blockLength;
        std::string path = shownPath();
        const std::size_t held = heldBy(found) + path.size();
        jobs_.add(std::make_unique<BlockCheck>(*this, std::move(found), std::move(path),
                                               entry.dataOffset, entry.blockLength),
                  {.size = entry.blockLength,
                   .held = held + sizeof(BlockCheck),
                   .slight = entry.blockLength < kSlightBlock});
        return;
      }
    }
    if (found.empty()) return;
    const std::size_t held = heldBy(found);
    jobs_.then([this, found = std::move(found)] { problems(found); }, held);
  }

  static std::size_t heldBy(const std::vector<ArchiveProblem>& found) {
    std::size_t bytes = 0;
    for (const ArchiveProblem& problem : found)
      bytes += problem.path.size() + problem.reason.size();
    return bytes;
  }

  void problems(const std::vector<ArchiveProblem>& found) {
    for (const ArchiveProblem& each : found) problem(each);
  }

  void problem(const ArchiveProblem& found) {
    ++problems_;
    report_.problem(found);
  }

  ByteSource& source_;
  CheckReport& report_;
  BlockJobs jobs_;
  std::uint64_t nextBlock_ = kHeaderSize;
  std::uint64_t problems_ = 0;
};

}  // namespace

std::uint64_t checkArchive(ByteSource& source, CheckReport& report, unsigned threads,
                           std::span<FileProgress* const> progress) {
  return Checker(source, report, threads, progress).run();
}

}  // namespace vadero
