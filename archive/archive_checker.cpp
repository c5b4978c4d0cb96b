#include "archive/archive_checker.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive.hpp"
#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/block_jobs.hpp"
#include "archive/directory_paths.hpp"
#include "text/counted.hpp"

namespace vadero {
namespace {

// A block this small is checked sooner than it is handed to another thread.
constexpr std::uint64_t kSlightBlock = 512;

// The blocks checked so far, each under a number of its own, so that a
// record claiming one of them again is told what its check found without
// inflating it again: R records on one block would cost R inflations of it.
// In a sound archive the blocks come in the order of their offsets, and are
// kept in a plain list (16 bytes each); any that come out of that order, in a
// map.
class CheckedBlocks {
 public:
  using Number = std::uint64_t;

  std::optional<Number> find(std::uint64_t offset, std::uint64_t length) const {
    const auto at = std::lower_bound(
        inOrder_.begin(), inOrder_.end(), offset,
        [](const Block& block, std::uint64_t wanted) { return block.offset < wanted; });
    if (at != inOrder_.end() && at->offset == offset && at->length == length)
      return static_cast<Number>(at - inOrder_.begin());
    const auto found = outOfOrder_.find({offset, length});
    if (found != outOfOrder_.end()) return found->second;
    return std::nullopt;
  }

  // The number of a block not checked before.
  Number add(std::uint64_t offset, std::uint64_t length) {
    if (inOrder_.empty() || offset > inOrder_.back().offset) {
      inOrder_.push_back({offset, length});
      return inOrder_.size() - 1;
    }
    const Number number = kOutOfOrder + outOfOrder_.size();
    outOfOrder_.emplace(std::pair(offset, length), number);
    return number;
  }

 private:
  // Numbers of the blocks in the map, apart from those of the list.
  static constexpr Number kOutOfOrder = Number{1} << 63;

  struct Block {
    std::uint64_t offset;
    std::uint64_t length;
  };
  std::vector<Block> inOrder_;  // by offset; a block's number is its place
  std::map<std::pair<std::uint64_t, std::uint64_t>, Number> outOfOrder_;
};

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
               std::string_view name, std::uint64_t offset, std::uint64_t length,
               CheckedBlocks::Number number)
        : checker_(checker),
          before_(std::move(before)),
          directory_(std::move(directory)),
          name_(name),
          offset_(offset),
          length_(length),
          number_(number) {}

    void run(BlockInflater& inflater) override {
      outcome_ = inflater.inflate(offset_, length_, nullptr);
    }
    Settled settle(bool) override {
      checker_.problems(before_);
      if (outcome_.status != BlockStatus::Sound) {
        std::string reason = describeBlock(outcome_);
        checker_.problem({directory_.text(name_), reason});
        checker_.findings_.emplace(number_, std::move(reason));
      }
      return Settled::Done;
    }
    void undo() override {}

   private:
    Checker& checker_;
    std::vector<ArchiveProblem> before_;
    SharedPath directory_;  // its directory's path: the file's own is made for a problem alone
    std::string name_;
    std::uint64_t offset_;
    std::uint64_t length_;
    CheckedBlocks::Number number_;
    BlockOutcome outcome_;
  };

  void checkEntry(const TableReader& table) {
    const ArchiveEntry& entry = table.entry();
    paths_.follow(table);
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
        if (const auto checked = checked_.find(entry.dataOffset, entry.blockLength)) {
          // Its check is settled by the time this record's is: it is said again.
          jobs_.then(
              [this, found = std::move(found), directory = paths_.directoryOf(table),
               name = std::string(table.pathName()), number = *checked] {
                problems(found);
                const auto finding = findings_.find(number);
                if (finding != findings_.end()) problem({directory.text(name), finding->second});
              },
              held);
          return;
        }
        jobs_.add(
            std::make_unique<BlockCheck>(*this, std::move(found), paths_.directoryOf(table),
                                         table.pathName(), entry.dataOffset, entry.blockLength,
                                         checked_.add(entry.dataOffset, entry.blockLength)),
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
  CheckedBlocks checked_;
  DirectoryPaths paths_;
  // What the checks of blocks that are not sound found, by the block's
  // number: set and read on the calling thread, as the checks are settled.
  std::unordered_map<CheckedBlocks::Number, std::string> findings_;
  std::uint64_t nextBlock_ = kHeaderSize;
  std::uint64_t problems_ = 0;
};

}  // namespace

std::uint64_t checkArchive(ByteSource& source, CheckReport& report, unsigned threads,
                           std::span<FileProgress* const> progress) {
  return Checker(source, report, threads, progress).run();
}

}  // namespace vadero
