#include "archive/packer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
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

constexpr unsigned kThreads = 4;

// Text that compresses well, so that big files cost the archive little.
std::string lines(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + "\n";
  out.resize(size);
  return out;
}

// Packs a tree of big and small files into memory, in-process: the walk over
// the memory file system, the packer over a memory archive. The files bigger
// than a piece are packed piece by piece: one read in part as its listing
// said, and ones that grew or shrank since.
class PackerTest : public testing::Test {
 protected:
  PackerTest() {
    test::PseudoRandomBytes random(9);
    const auto add = [&](const std::string& name, std::string contents) {
      starts_ += static_cast<int>(
          std::max<std::size_t>((contents.size() + kPieceSize - 1) / kPieceSize, 1));
      fs_.addFile(name, std::move(contents));
    };
    const auto small = [&](int from) {
      for (int i = from; i < from + 30; ++i) add("s" + std::to_string(i), random.next(500));
    };
    add("a", random.next(3 << 19));  // two pieces that do not compress
    small(0);
    add("b", random.next(2 << 20));
    add("c", std::string(3 << 19, 'c'));
    small(30);
    add("d", random.next(5 << 18));
    add("e", random.next(9 << 17));
    add("f", random.next(9 << 17));
    add("g", random.next(9 << 17));
    add("h", random.next(3 * kPieceSize + 5));
    add("grew", lines(2 * kPieceSize + 10));
    fs_.readsAs("grew", lines(3 * kPieceSize));
    add("shrank", lines(3 * kPieceSize));
    fs_.readsAs("shrank", lines(kPieceSize + 7));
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
    std::size_t rereads = 0;                    // reads of a file from where it was read already
    std::map<std::string, std::string> blocks;  // each file's kept, by its name
  };

  Packed pack(unsigned threads, const std::function<void(test::MemoryOutput&)>& fault = {}) {
    fs_.takeRereads();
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
    packed.archive = out.bytes();
    for (const PendingRecord& record : table.records) {
      if (record.leftOut || !packed.blocksWritten) continue;
      report.lines.push_back(std::to_string(record.dataOffset) + "+" +
                             std::to_string(record.blockLength));
      if (stream.failed()) continue;  // the archive ends early
      packed.blocks[std::string(record.name)] =
          packed.archive.substr(record.dataOffset, record.blockLength);
    }
    packed.failed = stream.failed();
    packed.error = stream.error().code;
    packed.lines = std::move(report.lines);
    packed.changes = out.changes();
    packed.failedChanges = out.failedChanges();
    packed.scratchFiles = out.scratchFilesOpened();
    for (const StartCount& count : counts) packed.filesStarted += count.started;
    packed.rereads = fs_.takeRereads();
    return packed;
  }

  test::MemoryFileSystem fs_;
  int starts_ = 0;  // the files and pieces that one thread starts
};

// What zlib's own inflate makes of a block's stream, which must end where
// the block does; empty where it cannot.
std::string inflatedBlock(const std::string& block) {
  if (block.size() < 4) return "no block";
  std::uint32_t size = 0;
  std::memcpy(&size, block.data(), 4);
  std::string out(size, '\0');
  uLongf length = size;
  uLong consumed = block.size() - 4;
  const int status = uncompress2(reinterpret_cast<Bytef*>(out.data()), &length,
                                 reinterpret_cast<const Bytef*>(block.data() + 4), &consumed);
  if (status != Z_OK || consumed != block.size() - 4 || length != size) return "not one stream";
  return out;
}

// What a file's block holds: what it read as, at its listed size, the
// missing bytes zero bytes.
std::string packedContents(const std::string& read, std::size_t listed) {
  std::string out = read.substr(0, listed);
  out.resize(listed, '\0');
  return out;
}

TEST_F(PackerTest, EveryThreadCountPacksWhatOneThreadPacksHoweverFilesAreRead) {
  const Packed one = pack(1);
  ASSERT_TRUE(one.blocksWritten);
  ASSERT_FALSE(one.failed);
  EXPECT_EQ(one.filesStarted, starts_);
  EXPECT_EQ(one.rereads, 0u) << "each piece is read once";
  for (const char* name : {"grew", "shrank"}) {
    EXPECT_EQ(std::count_if(one.lines.begin(), one.lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with(std::string("error ") + name + ":");
                            }),
              1)
        << name << " is said to have changed, once";
  }
  EXPECT_EQ(one.blocks.size(), 70u);
  for (const auto& [name, block] : one.blocks) {
    const std::size_t listed = fs_.contentsOf(name).size();
    const std::string read = name == "grew"     ? lines(3 * kPieceSize)
                             : name == "shrank" ? lines(kPieceSize + 7)
                                                : fs_.contentsOf(name);
    EXPECT_TRUE(inflatedBlock(block) == packedContents(read, listed)) << name;
  }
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

// A piece that cannot be read leaves its whole file out, wherever it falls:
// the pieces written before it are taken back out of the archive, and the
// file after it is where one thread puts it.
TEST_F(PackerTest, APieceThatCannotBeReadLeavesItsWholeFileOut) {
  fs_.addFile("broken", lines(3 * kPieceSize + 5));
  const std::string after = test::PseudoRandomBytes(4).next(300000);
  fs_.addFile("z", after);
  const std::uint64_t offsets[] = {10, kPieceSize + 100, 2 * kPieceSize + 100, 3 * kPieceSize + 1};
  for (const std::uint64_t from : offsets) {
    fs_.failReadsFrom("broken", from, EIO);
    const std::string what = "reads fail from byte " + std::to_string(from);
    const Packed one = pack(1);
    ASSERT_TRUE(one.blocksWritten) << what;
    EXPECT_EQ(std::count(one.lines.begin(), one.lines.end(),
                         "error broken: " + platform::SysError{EIO}.text()),
              1)
        << what;
    EXPECT_FALSE(one.blocks.contains("broken")) << what;
    EXPECT_TRUE(one.blocks.contains("z") && inflatedBlock(one.blocks.at("z")) == after) << what;
    for (const unsigned threads : {2u, kThreads}) {
      const Packed packed = pack(threads);
      EXPECT_TRUE(packed.archive == one.archive) << what << ", " << threads << " threads";
      EXPECT_EQ(packed.lines, one.lines) << what << ", " << threads << " threads";
    }
  }
}

// A file that changes between the reads of two of its pieces: a piece primed
// with bytes other than those the piece before it deflated is deflated again
// without them, so that the block inflates to the bytes its check is taken
// of, whatever the thread count, and the file is said to have changed once.
TEST_F(PackerTest, AFileThatChangesBetweenItsPiecesIsStillOneSoundStream) {
  const std::string before = lines(3 * kPieceSize + 5);
  const std::string after = "moved " + before.substr(0, before.size() - 6);
  fs_.addFile("moving", before);
  fs_.changesWhileRead("moving", 1, after);
  for (const unsigned threads : {1u, 2u, kThreads}) {
    const std::string what = std::to_string(threads) + " threads";
    const Packed packed = pack(threads);
    ASSERT_TRUE(packed.blocks.contains("moving")) << what;
    const std::string inflated = inflatedBlock(packed.blocks.at("moving"));
    ASSERT_EQ(inflated.size(), before.size()) << what << ": " << inflated.substr(0, 20);
    if (threads == 1) {
      EXPECT_TRUE(inflated == before.substr(0, kPieceSize) + after.substr(kPieceSize))
          << "the first piece read before the change, the rest after it";
    }
    EXPECT_EQ(
        std::count_if(packed.lines.begin(), packed.lines.end(),
                      [](const std::string& line) { return line.starts_with("error moving:"); }),
        1)
        << what;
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
    startedOver = startedOver || packed.filesStarted > starts_;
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
  // In sixteenths, and on twice the threads: whether a block waits on disk as
  // it fills is the threads' timing, and short-lived, as pieces are done close
  // to their turn; more threads keep more of them waiting.
  for (int sixteenths = 1; sixteenths <= 16; ++sixteenths) {
    const std::uint64_t capacity = size * sixteenths / 16;
    const auto disk = [&](test::MemoryOutput& out) { out.setCapacity(capacity); };
    const Packed one = pack(1, disk);
    const Packed many = pack(2 * kThreads, disk);
    const std::string what = "a disk of " + std::to_string(capacity) + " bytes";
    EXPECT_EQ(one.failed, sixteenths < 16) << what;
    EXPECT_EQ(many.failed, one.failed) << what;
    EXPECT_EQ(many.error, one.error) << what;
    EXPECT_EQ(many.blocksWritten, one.blocksWritten) << what;
    EXPECT_EQ(many.lines, one.lines) << what;
    EXPECT_TRUE(many.archive == one.archive) << what;
    // Stopped by the full disk, the run starts fewer files than all.
    startedOver = startedOver || many.rereads > 0;
  }
  EXPECT_TRUE(startedOver) << "scratch space filled the disk, and its jobs were compressed again";
}

}  // namespace
}  // namespace vadero
