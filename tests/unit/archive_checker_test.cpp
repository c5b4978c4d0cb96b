/*
 * Builds whole archives in memory, some sound and others damaged on purpose, and compares what
 * checkArchive reports, text and order included, with a written-out list. block() makes the data,
 * the archive lambda in each test joins header, blocks and table, and Problems turns each report
 * into one line. The first test goes through check(), which names no thread count; the second runs
 * each archive with one, two and eight threads and counts inflations through observers. Offsets
 * are derived from the compressed sizes, so the expectations hold however well zlib compresses.
 */
#include "archive/archive_checker.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive/block_jobs.hpp"

#include "tests/support/archive_bytes.hpp"

namespace vadero {
namespace {

using test::bigEndian32;
using test::directoryRecord;
using test::fileRecord;

// A block is the uncompressed size in four little-endian bytes followed by a zlib stream:
// block("hello") starts with 5, 0, 0, 0. Its length is therefore the stream's length plus four,
// and that sum is what a file's record has to give.
std::string block(const std::string& data) {
  // compressBound gives the worst case, so the stream fits; compress2 then replaces length with
  // the bytes it used, and the resize below cuts the string to them.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string stream(length, '\0');
  compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
  stream.resize(length);
  return test::littleEndian32(static_cast<std::uint32_t>(data.size())) + stream;
}

class Problems final : public CheckReport {
 public:
  void problem(const ArchiveProblem& problem) override {
    // A problem of the whole archive has no entry to be named after, so a fixed word stands where
    // the path would.
    lines.push_back((problem.wholeArchive ? "ARCHIVE" : problem.path) + ": " + problem.reason);
  }
  std::vector<std::string> lines;
};

std::vector<std::string> check(const std::string& archive) {
  MemorySource source(archive);
  Problems problems;
  const std::uint64_t count = checkArchive(source, problems);
  // The returned count has to agree with the number of calls to problem().
  EXPECT_EQ(count, problems.lines.size());
  return problems.lines;
}

TEST(ArchiveCheckerTest, FindsEveryDepartureFromWhatVaderoWrites) {
  const std::string a = block("hello");
  const std::string b = block("seven77");
  // The header takes 20 bytes, the blocks follow without a gap, and the table starts where the
  // last block ends.
  const std::uint64_t aAt = 20, bAt = 20 + a.size(), tableAt = bAt + b.size();
  // The worked example: a file "a", a directory "d" holding a file "b".
  const auto archive = [&](const std::string& blocks, const std::string& records,
                           std::uint32_t rootCount = 2) {
    // The header is given the table's offset, so a case that adds bytes to the blocks moves the
    // table along with them. The root count covers "a" and "d" only; "b" is counted by the record
    // of "d".
    return test::header(20 + blocks.size()) + blocks + bigEndian32(rootCount) + records;
  };
  // The last four bytes of a file's record are its child count, 1 for a file. One case below cuts
  // them off and puts 5 in their place.
  const std::string aRecord = fileRecord("a", aAt, a.size());
  // A directory's children follow its record directly. Cut to eight bytes, these records end
  // inside that of "d"; the break is then reported seven bytes into it, after the table's
  // four-byte count and the record of "a".
  const std::string dbRecords = directoryRecord("d", 1) + fileRecord("b", bAt, b.size());
  std::string brokenB = b;
  // The last byte belongs to the Adler-32 at the end of the stream, so the data still inflates and
  // only the final comparison fails.
  brokenB.back() = static_cast<char>(brokenB.back() ^ 0x55);
  std::string nonzero = archive(a + b, aRecord + dbRecords);
  nonzero[19] = 1;
  struct Case {
    std::string what;
    std::string archive;
    std::vector<std::string> problems;
  };
  // Each block is expected where the previous one ended. After the one-byte gap, "b" is reported
  // at bAt + 1, and since counting goes on from its real end, nothing is left over before the
  // table. A block outside the data region does not move that position, so the bytes of the real
  // "b" are then reported as unclaimed. A refused name still claims its block: the case with ".."
  // expects no unclaimed bytes.
  const std::vector<Case> cases = {
      {"sound", archive(a + b, aRecord + dbRecords), {}},
      {"nothing packed", test::header(20) + bigEndian32(0), {}},
      {"the zero word", nonzero, {"ARCHIVE: bytes 16 to 19 of the header are not zero"}},
      {"a gap between blocks",
       archive(a + "x" + b, aRecord + directoryRecord("d", 1) + fileRecord("b", bAt + 1, b.size())),
       {"d/b: the block begins at offset " + std::to_string(bAt + 1) + ", not at " +
        std::to_string(bAt)}},
      {"bytes no entry claims",
       archive(a + b + "xyz", aRecord + dbRecords),
       {"ARCHIVE: 3 bytes of the data region belong to no entry"}},
      {"a broken stream",
       archive(a + brokenB, aRecord + dbRecords),
       {"d/b: the stream is broken: incorrect data check"}},
      {"two records sharing a block",
       archive(a + b, aRecord + directoryRecord("d", 1) + fileRecord("b", aAt, a.size())),
       {"d/b: the block begins at offset 20, not at " + std::to_string(bAt),
        "ARCHIVE: " + std::to_string(b.size()) + " bytes of the data region belong to no entry"}},
      {"a block in the table",
       archive(a + b, aRecord + directoryRecord("d", 1) + fileRecord("b", tableAt, b.size())),
       {"d/b: the block begins at offset " + std::to_string(tableAt) + ", not at " +
            std::to_string(bAt),
        "d/b: the block lies outside the data region",
        "ARCHIVE: " + std::to_string(b.size()) + " bytes of the data region belong to no entry"}},
      {"a file with children",
       archive(a + b, aRecord.substr(0, aRecord.size() - 4) + bigEndian32(5) + dbRecords),
       {"a: a file's child count is 5, not 1"}},
      {"an unsafe name and a repeated one",
       archive(a + b,
               fileRecord("..", aAt, a.size()) + directoryRecord("x", 0) + directoryRecord("x", 1) +
                   fileRecord("b", bAt, b.size()),
               3),
       {"..: refused: the name is \"..\"",
        "x/: refused: its directory already holds an entry of that name"}},
      {"a table cut short",
       archive(a + b, aRecord + dbRecords.substr(0, 8)),
       {"ARCHIVE: the table is cut short at offset " +
        std::to_string(tableAt + 4 + aRecord.size() + 7)}},
      {"a child count beyond the records",
       archive(a + b, aRecord + dbRecords, 3),
       {"ARCHIVE: the table ends with 1 of its 3 root entries missing"}},
      {"another format", std::string(100, 'x'), {"ARCHIVE: not a RAZOZOZU archive"}},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.archive), c.problems) << c.what;
}

// Counts the blocks inflated, on whichever thread.
class InflatedBlocks final : public FileProgress {
 public:
  // Called once for each block that is really inflated; a verdict reused for a repeated block must
  // not reach it.
  void fileStarted(std::uint64_t) override { ++count; }
  void bytesRead(std::uint64_t) override {}
  void fileFinished() override {}
  std::atomic<int> count = 0;
};

TEST(ArchiveCheckerTest, ABlockClaimedAgainIsSaidAsBeforeAndInflatedOnce) {
  const std::string a = block("the shared contents, long enough to be worth inflating");
  const std::string b = block("seven77");
  std::string brokenA = a;
  brokenA.back() = static_cast<char>(brokenA.back() ^ 0x40);
  const std::uint64_t aAt = 20, bAt = 20 + a.size(), end = bAt + b.size();
  // The rest is measured from the end of the last record's block to the table. When "t" goes back
  // to the first block, it ends at bAt, so the bytes of "b" count as left over although a record
  // names them.
  const std::string unclaimedB =
      "ARCHIVE: " + std::to_string(b.size()) + " bytes of the data region belong to no entry";
  const auto archive = [&](const std::string& blocks, const std::string& records,
                           std::uint32_t rootCount) {
    return test::header(20 + blocks.size()) + blocks + bigEndian32(rootCount) + records;
  };
  const auto at = [](const std::string& path, std::uint64_t offset, std::uint64_t expected) {
    return path + ": the block begins at offset " + std::to_string(offset) + ", not at " +
           std::to_string(expected);
  };
  struct Case {
    std::string what;
    std::string archive;
    std::vector<std::string> problems;
    // Distinct pairs of offset and length, not records: four records on two blocks give 2.
    int inflated;
  };
  const std::string shared = fileRecord("a", aAt, a.size()) + fileRecord("s", aAt, a.size()) +
                             fileRecord("b", bAt, b.size()) + fileRecord("t", aAt, a.size());
  // A reused verdict is still reported under each path, as "s" and "t" show on the broken block.
  // Sharing an offset is not enough for reuse: "a", "short" and "both" start together but differ
  // in length, so each is inflated. The empty blocks "e" and "f" are one pair, which together with
  // "a" and "b" makes 3.
  const std::vector<Case> cases = {
      {"three records on one block",
       archive(a + b, shared, 4),
       {at("s", aAt, bAt), at("t", aAt, end), unclaimedB},
       2},
      {"three records on one broken block",
       archive(brokenA + b, shared, 4),
       {"a: the stream is broken: incorrect data check", at("s", aAt, bAt),
        "s: the stream is broken: incorrect data check", at("t", aAt, end),
        "t: the stream is broken: incorrect data check", unclaimedB},
       2},
      {"blocks that overlap without being the same",
       archive(a + b,
               fileRecord("a", aAt, a.size()) + fileRecord("short", aAt, a.size() - 3) +
                   fileRecord("shifted", aAt + 2, a.size() - 2) +
                   fileRecord("both", aAt, a.size() + b.size()),
               4),
       {at("short", aAt, bAt), "short: the stream is cut short at the end of the block",
        at("shifted", aAt + 2, bAt - 3), "shifted: the stream is broken: incorrect header check",
        at("both", aAt, bAt),
        "both: the stream ends " + std::to_string(b.size()) + " bytes before the block does"},
       4},
      {"a block claimed again out of the order of offsets",
       archive(a + b,
               fileRecord("b", bAt, b.size()) + fileRecord("a", aAt, a.size()) +
                   fileRecord("again", aAt, a.size()) + fileRecord("b2", bAt, b.size()),
               4),
       {at("b", bAt, aAt), at("a", aAt, end), at("again", aAt, bAt)},
       2},
      {"empty blocks claimed twice",
       archive(a + b,
               fileRecord("a", aAt, a.size()) + fileRecord("e", bAt, 0) + fileRecord("f", bAt, 0) +
                   fileRecord("b", bAt, b.size()),
               4),
       {"e: the block is shorter than its size prefix",
        "f: the block is shorter than its size prefix"},
       3},
  };
  for (const Case& c : cases) {
    // Lines, their order and the number of inflations must not depend on how many threads share
    // the work.
    for (const unsigned threads : {1u, 2u, 8u}) {
      MemorySource source(c.archive);
      Problems problems;
      // Created at full size because the atomic member makes the type impossible to copy or move;
      // the pointers taken below also need the elements to stay where they are.
      std::vector<InflatedBlocks> observers(observersFor(threads));
      std::vector<FileProgress*> progress;
      for (InflatedBlocks& observer : observers) progress.push_back(&observer);
      EXPECT_EQ(checkArchive(source, problems, threads, progress), c.problems.size());
      int inflated = 0;
      for (const InflatedBlocks& observer : observers) inflated += observer.count;
      EXPECT_EQ(problems.lines, c.problems) << c.what << ", threads: " << threads;
      EXPECT_EQ(inflated, c.inflated) << c.what << ", threads: " << threads;
    }
  }
}

}  // namespace
}  // namespace vadero
