#include "archive/archive_checker.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/block_jobs.hpp"
#include "archive/directory_paths.hpp"
#include "archive/inflater_pool.hpp"
#include "text/counted.hpp"

namespace vadero {
namespace {

// A block's offset and length.
using BlockPlace = std::pair<std::uint64_t, std::uint64_t>;

// A block this small is checked sooner than it is handed to another thread.
constexpr std::uint64_t kSlightBlock = 512;

// The blocks checked so far, so that a record claiming one of them again is
// told what its check found without inflating it again: R records on one
// block would cost R inflations of it. In a sound archive the blocks come in
// the order of their offsets, and are kept in a plain list (16 bytes each);
// any that come out of that order, in a set.
class CheckedBlocks {
 public:
  bool contains(const BlockPlace& block) const {
    const auto at = std::lower_bound(
        inOrder_.begin(), inOrder_.end(), block.first,
        [](const BlockPlace& each, std::uint64_t wanted) { return each.first < wanted; });
    if (at != inOrder_.end() && *at == block) return true;
    return outOfOrder_.contains(block);
  }

  // A block not checked before.
  void add(const BlockPlace& block) {
    if (inOrder_.empty() || block.first > inOrder_.back().first) {
      inOrder_.push_back(block);
    } else {
      outOfOrder_.insert(block);
    }
  }

 private:
  std::vector<BlockPlace> inOrder_;  // by offset
  std::set<BlockPlace> outOfOrder_;
};

class Checker {
 public:
  Checker(ByteSource& source, CheckReport& report, unsigned threads,
          std::span<FileProgress* const> progress)
      : source_(source), report_(report), inflaters_(source), jobs_(threads, progress) {}

  std::uint64_t run() {
    const OpenedArchive opened = openArchive(source_);
    if (opened.fatal) {
      problem(*opened.fatal);
      return problems_;
    }
    if (const auto zeroWord = opened.zeroWordProblem()) problem(*zeroWord);
    TableReader table(source_, opened.header);
    while (table.next()) checkEntry(table);
    jobs_.finish();
    table.forEachProblem([&](const ArchiveProblem& found) { problem(found); });
    if (table.sound() && nextBlock_ < table.tableOffset()) {
      const std::uint64_t unclaimed = table.tableOffset() - nextBlock_;
      problem(wholeArchiveProblem(
          ProblemKind::Unclaimed,
          counted(unclaimed, "byte", "bytes") + " of the data region belong to no entry"));
    }
    return problems_;
  }

 private:
  // A block's check, and the problems its entry showed before it.
  class BlockCheck final : public BlockJob {
   public:
    BlockCheck(Checker& checker, std::vector<ArchiveProblem> before, SharedPath directory,
               std::string_view name, BlockPlace block)
        : checker_(checker),
          before_(std::move(before)),
          directory_(std::move(directory)),
          name_(name),
          block_(block) {}

    void run(FileProgress* progress) override {
      std::unique_ptr<WindowInflater> inflater = checker_.inflaters_.take(block_.first);
      outcome_ = inflater->inflate(block_.first, block_.second, nullptr, progress);
      checker_.inflaters_.give(std::move(inflater));
    }
    Settled settle(bool) override {
      checker_.problems(before_);
      if (outcome_.status != BlockStatus::Sound) {
        std::string reason = describeBlock(outcome_);
        checker_.problem({directory_.text(name_), reason});
        checker_.findings_.emplace(block_, std::move(reason));
      }
      return Settled::Done;
    }
    void undo() override {}

   private:
    Checker& checker_;
    std::vector<ArchiveProblem> before_;
    SharedPath directory_;  // its directory's path: the file's own is made for a problem alone
    std::string name_;
    BlockPlace block_;
    BlockOutcome outcome_;
  };

  void checkEntry(const TableReader& table) {
    const ArchiveEntry& entry = table.entry();
    paths_.follow(table.depth(), entry.isDirectory, table.path().size());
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
        entryProblem(describeBlock(BlockStatus::OutsideRegion));
      } else {
        nextBlock_ = entry.dataOffset + entry.blockLength;
        const std::size_t held = heldBy(found) + table.pathName().size();
        const BlockPlace block(entry.dataOffset, entry.blockLength);
        if (checked_.contains(block)) {
          // Its check is settled by the time this record's is: it is said again.
          jobs_.then(
              [this, found = std::move(found), directory = directoryOf(table),
               name = std::string(table.pathName()), block] {
                problems(found);
                const auto finding = findings_.find(block);
                if (finding != findings_.end()) problem({directory.text(name), finding->second});
              },
              held);
          return;
        }
        checked_.add(block);
        jobs_.add(std::make_unique<BlockCheck>(*this, std::move(found), directoryOf(table),
                                               table.pathName(), block),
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

  SharedPath directoryOf(const TableReader& table) {
    return paths_.directoryOf(table.path(), table.depth());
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
  // Taken by the checks of blocks on whichever thread runs them, and given back.
  InflaterPool inflaters_;
  // After what its jobs use, so that its workers stop first.
  BlockJobs jobs_;
  CheckedBlocks checked_;
  DirectoryPaths paths_;
  // What the checks of blocks that are not sound found: set and read on the
  // calling thread, as the checks are settled.
  std::map<BlockPlace, std::string> findings_;
  std::uint64_t nextBlock_ = kHeaderSize;
  std::uint64_t problems_ = 0;
};

}  // namespace

std::uint64_t checkArchive(ByteSource& source, CheckReport& report, unsigned threads,
                           std::span<FileProgress* const> progress) {
  return Checker(source, report, threads, progress).run();
}

}  // namespace vadero
