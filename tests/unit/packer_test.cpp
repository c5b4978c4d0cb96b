#include "archive/packer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.hpp"
#include "archive/walk.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/memory_file_system.hpp"
#include "tests/support/memory_output.hpp"

namespace vadero {
namespace {

// What the run says, an event a line.
class Lines final : public ScanReport {
 public:
  std::vector<std::string> lines;

  void report(const ScanEvent& event) override {
    lines.push_back(std::visit([](const auto& e) { return lineOf(e); }, event));
  }
  void deliver() override {}
  bool lost() const override { return false; }

 private:
  static std::string lineOf(const EntryFound& e) { return e.name + " " + std::to_string(e.size); }
  static std::string lineOf(const ScanWarning& e) { return "warning " + e.name; }
  static std::string lineOf(const ScanError& e) {
    return "error " + e.name + ": " + e.reason.text();
  }
  static std::string lineOf(const ScanStop& e) { return "stop " + e.reason.text(); }
};

// Counts the files each compressing thread starts: a job started over
// compresses its files once more.
class StartCount final : public FileProgress {
 public:
  void fileStarted(std::uint64_t) override { ++started; }
  void bytesRead(std::uint64_t) override {}
  void fileFinished() override {}
  std::atomic<int> started = 0;
};

constexpr int kFiles = 67;
constexpr unsigned kThreads = 4;

// Packs a tree of big and small files into memory, in-process: the walk over
// the memory file system, the packer over a memory archive.
class PackerTest : public testing::Test {
 protected:
  PackerTest() {
    test::PseudoRandomBytes random(9);
    const auto small = [&](int from) {
      for (int i = from; i < from + 30; ++i) fs_.addFile("s" + std::to_string(i), random.next(500));
    };
    fs_.addFile("a", random.next(3 << 19));  // bigger than a worker's buffer
    small(0);
    fs_.addFile("b", random.next(2 << 20));
    fs_.addFile("c", std::string(3 << 19, 'c'));
    small(30);
    fs_.addFile("d", random.next(5 << 18));
    fs_.addFile("e", random.next(9 << 17));
    fs_.addFile("f", random.next(9 << 17));
    fs_.addFile("g", random.next(9 << 17));
  }

  struct Packed {
    std::string archive;
    bool blocksWritten = false;
    bool failed = false;
    unsigned long error = 0;
    std::vector<std::string> lines;
    std::size_t changes = 0;
    std::size_t failedChanges = 0;
    std::size_t scratchFiles = 0;
    int filesStarted = 0;
  };

  Packed pack(unsigned threads, const std::function<void(test::MemoryOutput&)>& fault = {}) {
    auto output = std::make_unique<test::MemoryOutput>();
    test::MemoryOutput& out = *output;
    if (fault) fault(out);
    ArchiveStream stream(std::move(output));
    stream.write(serializeHeader(0));
    PendingTable table;
    Lines report;
    std::vector<StartCount> counts(threads);
    std::vector<FileProgress*> progress;
    for (StartCount& count : counts) progress.push_back(&count);
    Packed packed;
    {
      Packer packer(table, stream, report, 1, packBudget(threads, 4096, std::nullopt), progress);
      scanDirectory(fs_.root(), ScanOptions{"x.pak", "target", true, {}}, table, packer);
      packed.blocksWritten = packer.finish();
    }
    // Where the table would go, written in place as a run does.
    if (packed.blocksWritten) {
      stream.patch(kDirectoryOffsetPosition, serializeDirectoryOffset(stream.position()));
    }
    stream.finish();
    // Where the blocks went; the table of a run that failed is never written.
    for (const PendingRecord& record : table.records) {
      if (record.leftOut || !packed.blocksWritten) continue;
      report.lines.push_back(std::to_string(record.dataOffset) + "+" +
                             std::to_string(record.blockLength));
    }
    packed.archive = out.bytes();
    packed.failed = stream.failed();
    packed.error = stream.error().code;
    packed.lines = std::move(report.lines);
    packed.changes = out.changes();
    packed.failedChanges = out.failedChanges();
    packed.scratchFiles = out.scratchFilesOpened();
    for (const StartCount& count : counts) packed.filesStarted += count.started;
    return packed;
  }

  test::MemoryFileSystem fs_;
};

TEST_F(PackerTest, EveryThreadCountPacksWhatOneThreadPacksHoweverFilesAreRead) {
  const Packed one = pack(1);
  ASSERT_TRUE(one.blocksWritten);
  ASSERT_FALSE(one.failed);
  EXPECT_EQ(one.filesStarted, kFiles);
  for (const bool shortReads : {false, true}) {
    if (shortReads) fs_.readInPiecesOf(1000);
    for (const unsigned threads : {1u, 2u, kThreads}) {
      const Packed packed = pack(threads);
      EXPECT_TRUE(packed.blocksWritten) << threads << " threads, short reads: " << shortReads;
      EXPECT_TRUE(packed.archive == one.archive)
          << threads << " threads, short reads: " << shortReads;
      EXPECT_EQ(packed.lines, one.lines) << threads << " threads, short reads: " << shortReads;
    }
  }
}

// Wherever the archive cannot be written, for good, the run ends as it does
// on one thread: the same bytes before the failure, the same lines, the same
// error.
TEST_F(PackerTest, EveryWriteFailureEndsTheRunAsWithOneThread) {
  const std::size_t changes = pack(1).changes;
  ASSERT_GT(changes, 5u) << "the archive is written in several pieces";
  for (const unsigned long error : {EIO, ENOSPC}) {
    for (std::size_t k = 1; k <= changes; ++k) {
      const auto fault = [&](test::MemoryOutput& out) { out.failChange(k, error, true); };
      const Packed one = pack(1, fault);
      const Packed many = pack(kThreads, fault);
      const std::string what =
          "change " + std::to_string(k) + " fails with " + platform::SysError{error}.text();
      EXPECT_TRUE(one.failed) << what;
      EXPECT_EQ(one.error, error) << what;
      EXPECT_EQ(many.failed, one.failed) << what;
      EXPECT_EQ(many.error, one.error) << what;
      EXPECT_EQ(many.blocksWritten, one.blocksWritten) << what;
      EXPECT_EQ(many.lines, one.lines) << what;
      EXPECT_TRUE(many.archive == one.archive) << what;
    }
  }
}

// A disk full for a moment, while later jobs' blocks wait in scratch space:
// their room is given back, the write goes through, those jobs are
// compressed again in their turn, and the archive is the one one thread
// writes.
TEST_F(PackerTest, AFullDiskGivesScratchRoomBackAndStartsTheJobsThereOver) {
  const Packed one = pack(1);
  bool startedOver = false;
  // Each write of the archive while the packer runs: the last three changes
  // write the last of it once the workers are gone, write in place and commit.
  for (std::size_t k = 1; k + 3 <= one.changes; ++k) {
    const Packed packed =
        pack(kThreads, [&](test::MemoryOutput& out) { out.failChange(k, ENOSPC, false); });
    const std::string what = "change " + std::to_string(k) + " meets a full disk";
    EXPECT_EQ(packed.failedChanges, 1u) << what;
    EXPECT_TRUE(packed.blocksWritten) << what;
    EXPECT_FALSE(packed.failed) << what;
    EXPECT_TRUE(packed.archive == one.archive) << what;
    EXPECT_EQ(packed.lines, one.lines) << what;
    // Whether a job's bytes were in scratch space when the disk filled is the
    // threads' timing; over all the writes, some were.
    startedOver = startedOver || packed.filesStarted > kFiles;
  }
  EXPECT_TRUE(startedOver) << "some job had its bytes given back and was compressed again";
}

// A disk that the archive fills on one thread, and that scratch space fills
// sooner on several: there, the room of what waits in scratch space is given
// back, the jobs it held are compressed again, and the run ends where one
// thread's does, with the same bytes and lines.
TEST_F(PackerTest, ADiskThatScratchSpaceFillsTakesTheArchiveAsFarAsWithOneThread) {
  const std::uint64_t size = pack(1).archive.size();
  bool startedOver = false;
  for (int eighths = 1; eighths <= 8; ++eighths) {
    const std::uint64_t capacity = size * eighths / 8;
    const auto disk = [&](test::MemoryOutput& out) { out.setCapacity(capacity); };
    const Packed one = pack(1, disk);
    const Packed many = pack(kThreads, disk);
    const std::string what = "a disk of " + std::to_string(capacity) + " bytes";
    EXPECT_EQ(one.failed, eighths < 8) << what;
    EXPECT_EQ(many.failed, one.failed) << what;
    EXPECT_EQ(many.error, one.error) << what;
    EXPECT_EQ(many.blocksWritten, one.blocksWritten) << what;
    EXPECT_EQ(many.lines, one.lines) << what;
    EXPECT_TRUE(many.archive == one.archive) << what;
    startedOver = startedOver || many.filesStarted > kFiles;
  }
  EXPECT_TRUE(startedOver) << "scratch space filled the disk, and its jobs were compressed again";
}

}  // namespace
}  // namespace vadero
