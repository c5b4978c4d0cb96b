/*
 * Checks readArchive by writing archive bytes to a scratch file and comparing the listing, or the
 * error, with what went in. Valid archives come from buildArchive, which lays out a list of nodes,
 * and from buildSample, which also records where each part of a small fixed archive stands. The
 * corruption cases start from that sample and either swap a part before it is built or patch bytes
 * afterwards, so that each breaks one rule. The last test writes a sparse file of more than 4 GiB
 * directly, to exercise offsets that need more than 32 bits.
 */
#include "tests/support/archive_reader.hpp"

#include "tests/support/archive_bytes.hpp"
#include "tests/support/cases.hpp"

#include "tests/support/fixtures.hpp"
#include "tests/support/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace vadero::test {
namespace {

// The size is given apart from the stream, so a case can make the two disagree.
std::string block(std::uint32_t uncompressedSize, std::string_view stream) {
  return littleEndian32(uncompressedSize) + std::string(stream);
}

// One record of a well-formed archive, in table order.
struct Node {
  std::string name;
  bool isDirectory;
  std::uint32_t childCount;  // directories only
  std::string contents;      // files only
};

// The child count of 0 is not written: fileRecord puts the fixed 1 into a file's record.
Node file(std::string name, std::string contents = "") {
  return {std::move(name), false, 0, std::move(contents)};
}

Node directory(std::string name, std::uint32_t childCount = 0) {
  return {std::move(name), true, childCount, ""};
}

// Lays out the nodes in the order given, which must be pre-order. The child counts and the root
// count are written as passed, so the caller has to make them match the nodes.
std::string buildArchive(std::uint32_t rootCount, const std::vector<Node>& nodes) {
  std::string blocks;
  std::string table = bigEndian32(rootCount);
  for (const Node& node : nodes) {
    if (node.isDirectory) {
      table += directoryRecord(node.name, node.childCount);
    } else {
      const std::string fileBlock =
          block(static_cast<std::uint32_t>(node.contents.size()), compressed(node.contents, 9));
      // The offset is computed before the block is appended, so it is where this block will begin;
      // the stored size includes the 4-byte prefix.
      table += fileRecord(node.name, 20 + blocks.size(), fileBlock.size());
      blocks += fileBlock;
    }
  }
  return header(20 + blocks.size()) + blocks + table;
}

// The archive most cases start from: file "a" ("hello"), then directory "d" holding file
// "b" ("seven!!"). Its parts can be swapped to make one thing wrong while the offsets and
// sizes stay consistent with what is actually there.
struct SampleParts {
  // The offsets in Sample follow names of other lengths, but edits that add a fixed distance to a
  // record's start rely on the one-letter defaults.
  std::string nameA = "a";
  std::string nameD = "d";
  std::string nameB = "b";
  std::string blockA = block(5, compressed("hello", 9));
  std::string blockB = block(7, compressed("seven!!", 9));
  std::string gap;          // between the two blocks
  std::string afterBlocks;  // between the last block and the table
};

// The finished bytes with the offsets of the places that edits patch. They are file offsets, not
// positions within the table.
struct Sample {
  std::string bytes;
  std::uint64_t directory = 0;  // where the table starts
  std::uint64_t recordA = 0;
  std::uint64_t recordD = 0;
  std::uint64_t recordB = 0;
};

Sample buildSample(const SampleParts& parts = {}) {
  // The gap is counted in, so the record of "b" points at its real block, and a gap is the one
  // thing wrong.
  const std::uint64_t blockB = 20 + parts.blockA.size() + parts.gap.size();
  const std::string data = parts.blockA + parts.gap + parts.blockB + parts.afterBlocks;
  Sample sample;
  sample.directory = 20 + data.size();
  // Skips the four-byte root count. With the default names the records take 23, 7 and 23 bytes, so
  // they start 4, 27 and 34 bytes after the directory offset.
  sample.recordA = sample.directory + 4;
  const std::string recordA = fileRecord(parts.nameA, 20, parts.blockA.size());
  sample.recordD = sample.recordA + recordA.size();
  const std::string recordD = directoryRecord(parts.nameD, 1);
  sample.recordB = sample.recordD + recordD.size();
  const std::string recordB = fileRecord(parts.nameB, blockB, parts.blockB.size());
  // The root count is 2, for "a" and "d"; "b" is counted by the record of "d".
  sample.bytes = header(sample.directory) + data + bigEndian32(2) + recordA + recordD + recordB;
  return sample;
}

// Overwrites in place, so the length and the later offsets stay as they are, provided the bytes
// fit before the end. A zero byte has to come from a helper such as bigEndian32, since a view of a
// plain literal stops at its NUL.
void put(std::string& bytes, std::uint64_t offset, std::string_view with) {
  bytes.replace(offset, with.size(), with);
}

// Gives each test a scratch directory and a way to read bytes through a real file. The second
// constructor lets a derived fixture choose where that directory is made.
class ArchiveReaderTest : public testing::Test {
 protected:
  ArchiveReaderTest() = default;
  explicit ArchiveReaderTest(const std::filesystem::path& scratchParent)
      : scratch_(scratchParent) {}

  ArchiveListing read(const std::string& bytes, const ArchiveReadOptions& options = {}) {
    // Each call writes to the same path, so a test may read several archives one after another.
    EXPECT_TRUE(writeFile(archive(), bytes));
    return readArchive(archive(), options);
  }

  std::filesystem::path archive() const { return scratch_ / "test.raz"; }

 private:
  ScratchDir scratch_;
};

TEST_F(ArchiveReaderTest, ReadsEveryFieldOfTheSample) {
  const Sample sample = buildSample();
  const ArchiveListing listing = read(sample.bytes);
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(listing.directoryOffset, sample.directory);
  EXPECT_EQ(listing.rootCount, 2u);
  ASSERT_EQ(listing.entries.size(), 3u);

  // Default parts are what buildSample() used too, so their block sizes are the expected ones.
  const SampleParts parts;
  const ArchiveEntry& a = listing.entries[0];
  EXPECT_EQ(a.path, "a");
  EXPECT_FALSE(a.isDirectory);
  EXPECT_EQ(a.childCount, 1u);
  EXPECT_EQ(a.dataOffset, 20u);
  EXPECT_EQ(a.storedSize, parts.blockA.size());
  EXPECT_EQ(a.uncompressedSize, 5u);
  EXPECT_EQ(a.crc, crcOf("hello"));
  EXPECT_EQ(a.contents, "hello");

  const ArchiveEntry& d = listing.entries[1];
  EXPECT_EQ(d.path, "d");
  EXPECT_TRUE(d.isDirectory);
  EXPECT_EQ(d.childCount, 1u);
  // A directory has no contents at all, which differs from the empty string of an empty file.
  EXPECT_EQ(d.contents, std::nullopt);

  const ArchiveEntry& b = listing.entries[2];
  EXPECT_EQ(b.path, "d/b");
  EXPECT_EQ(b.dataOffset, 20 + parts.blockA.size());
  EXPECT_EQ(b.storedSize, parts.blockB.size());
  EXPECT_EQ(b.uncompressedSize, 7u);
  EXPECT_EQ(b.crc, crcOf("seven!!"));
  EXPECT_EQ(b.contents, "seven!!");
}

TEST_F(ArchiveReaderTest, WithoutContentsStillGivesSizeAndCrc) {
  const ArchiveListing listing = read(buildSample().bytes, {.keepContents = false});
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].contents, std::nullopt);
  EXPECT_EQ(listing.entries[0].uncompressedSize, 5u);
  EXPECT_EQ(listing.entries[0].crc, crcOf("hello"));
  EXPECT_EQ(listing.entries[2].contents, std::nullopt);
  EXPECT_EQ(listing.entries[2].crc, crcOf("seven!!"));
}

TEST_F(ArchiveReaderTest, WithoutContentsStillRejectsABadStream) {
  SampleParts parts;
  // The prefix promises 6 bytes while the stream gives 5, which is noticed only if the stream is
  // inflated although its contents are not kept.
  parts.blockA = block(6, compressed("hello", 9));
  const ArchiveListing listing = read(buildSample(parts).bytes, {.keepContents = false});
  EXPECT_FALSE(listing.ok());
}

TEST_F(ArchiveReaderTest, ReadsTheEmptyArchive) {
  using namespace std::string_literals;
  // Written out literally, so the result does not depend on the helpers: 8 bytes of magic, the
  // offset 20 (\x14), four zero bytes and a root count of 0, 24 bytes in all. The s suffix keeps
  // the embedded NULs.
  const ArchiveListing listing = read("RAZOZOZU\0\0\0\0\0\0\0\x14\0\0\0\0\0\0\0\0"s);
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(listing.directoryOffset, 20u);
  EXPECT_EQ(listing.rootCount, 0u);
  EXPECT_TRUE(listing.entries.empty());
}

TEST_F(ArchiveReaderTest, AcceptsUnusualButValidLayouts) {
  // The longest name that a one-byte length can give.
  const std::string longName(255, 'n');
  // Each layout pairs its nodes with the paths expected in table order. In the last one, "f"
  // completes "e", "g" is then the second child of "d", and "h" is the second root, so the reader
  // has to climb two levels at different moments.
  const struct {
    std::string what;
    std::uint32_t rootCount;
    std::vector<Node> nodes;
    std::vector<std::string> paths;
  } layouts[] = {
      {"one name in two directories",
       2,
       {file("b", "x"), directory("d", 1), file("b")},
       {"b", "d", "d/b"}},
      {"a 255-byte name", 1, {file(longName, "x")}, {longName}},
      {"empty files and directories", 3, {file("e"), directory("d"), file("f")}, {"e", "d", "f"}},
      {"only directories", 1, {directory("d", 1), directory("e")}, {"d", "d/e"}},
      {"siblings after a subtree",
       2,
       {directory("d", 2), directory("e", 1), file("f", "deep"), file("g", "in d"),
        file("h", "top")},
       {"d", "d/e", "d/e/f", "d/g", "h"}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const ArchiveListing listing = read(buildArchive(layout.rootCount, layout.nodes));
    // A failed assertion leaves the whole test, so the layouts after it are not tried; the trace
    // above names the one that failed.
    ASSERT_TRUE(listing.ok()) << listing.error;
    std::vector<std::string> paths;
    for (const ArchiveEntry& entry : listing.entries) {
      paths.push_back(entry.path);
    }
    EXPECT_EQ(paths, layout.paths);
  }
}

// Blocks and streams bigger than the reader's buffers, so that every boundary case of the
// chunked inflation is passed through.
TEST_F(ArchiveReaderTest, ReadsMembersLargerThanItsBuffers) {
  // Pseudo-random bytes hardly shrink, so this stream fills several 1 MiB input buffers; the extra
  // 17 bytes leave the last one partly filled.
  const std::string random = PseudoRandomBytes(7).next(3 * (1 << 20) + 17);
  // Zeros shrink to very little, so here a single input buffer yields several full output buffers.
  // The small file behind them shows that the next block starts cleanly.
  const std::string zeros((5 << 20) + 3, '\0');
  const ArchiveListing listing = read(buildArchive(
      1, {directory("d", 3), file("random", random), file("zeros", zeros), file("small", "end")}));
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.entries.size(), 4u);
  // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of data.
  EXPECT_TRUE(listing.entries[1].contents == random);
  EXPECT_EQ(listing.entries[1].crc, crcOf(random));
  EXPECT_TRUE(listing.entries[2].contents == zeros);
  EXPECT_EQ(listing.entries[3].contents, "end");
}

TEST_F(ArchiveReaderTest, ReadsATreeFiveThousandLevelsDeep) {
  constexpr std::size_t depth = 5000;
  // Each directory holds one child, the next node, so the list is a single chain. The equal names
  // do not clash, as no two share a parent.
  std::vector<Node> nodes(depth, directory("d", 1));
  nodes.push_back(file("f", "bottom"));
  const ArchiveListing listing = read(buildArchive(1, nodes));
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.entries.size(), depth + 1);
  std::string expected;
  for (std::size_t level = 0; level < depth; ++level) {
    expected += "d/";
  }
  // The path is 5000 times "d/" and then "f", 10001 bytes, built up through all the parents.
  EXPECT_EQ(listing.entries.back().path, expected + "f");
  EXPECT_EQ(listing.entries.back().contents, "bottom");
}

// One way to break the sample. Changes to the parts act before the offsets are computed, so the
// rest stays consistent; edits act on the finished bytes, when the offsets are known.
struct Corruption : NamedCase {
  std::function<void(SampleParts&)> changeParts;  // may be empty
  std::function<void(Sample&)> edit;              // may be empty
  std::string expected;  // part of the error; empty when any reason will do
};

Corruption byParts(std::string name, std::function<void(SampleParts&)> changeParts,
                   std::string expected) {
  // The empty braces leave edit as an empty function, which the test checks for before calling.
  return {std::move(name), std::move(changeParts), {}, std::move(expected)};
}

// An empty expected text is found in any message, so a case that leaves it out accepts every
// reason.
Corruption byEdit(std::string name, std::function<void(Sample&)> edit, std::string expected = "") {
  return {std::move(name), {}, std::move(edit), std::move(expected)};
}

std::vector<Corruption> corruptions() {
  const std::string streamA = compressed("hello", 9);
  // The block sizes are taken from the default parts and not written as numbers, because they
  // depend on what zlib produces. The lambdas that use them capture by value, since they run after
  // this function has returned.
  const std::uint64_t sizeA = SampleParts().blockA.size();
  const std::uint64_t sizeB = SampleParts().blockB.size();
  // Fixed distances come from the record layout with one-letter names: in a file record
  // isDirectory is at +2, the data offset at +3, the stored size at +11 and the child count at
  // +19; in a directory record the count is at +3. With the directory offset one too high, the
  // root count is read from 00 00 02 01 as 513. The raw deflate case strips the 2-byte zlib header
  // and the 4-byte checksum, 6 bytes together.
  return {
      byEdit(
          "WrongMagic", [](Sample& s) { put(s.bytes, 0, "X"); }, "magic"),
      byEdit(
          "NonzeroBytes16To19", [](Sample& s) { put(s.bytes, 19, "\1"); }, "bytes 16..19"),
      byEdit("DirectoryOffsetOneTooHigh",
             [](Sample& s) { put(s.bytes, 8, bigEndian64(s.directory + 1)); }),
      byEdit("DirectoryOffsetOneTooLow",
             [](Sample& s) { put(s.bytes, 8, bigEndian64(s.directory - 1)); }),
      byEdit(
          "DirectoryOffsetHighWordSet", [](Sample& s) { put(s.bytes, 8, bigEndian32(1)); },
          "directory offset"),
      byEdit(
          "DirectoryOffsetInsideHeader", [](Sample& s) { put(s.bytes, 8, bigEndian64(19)); },
          "directory offset"),
      byEdit(
          "DirectoryOffsetLeavesNoRootCount",
          [](Sample& s) { put(s.bytes, 8, bigEndian64(s.bytes.size() - 3)); }, "directory offset"),
      byEdit(
          "ShorterThanAHeader", [](Sample& s) { s.bytes.resize(19); }, "fewer than a header"),
      byParts(
          "GapBetweenBlocks", [](SampleParts& p) { p.gap = std::string(1, '\0'); },
          "the one before"),
      byParts(
          "BytesBetweenBlocksAndTable", [](SampleParts& p) { p.afterBlocks = "x"; },
          "the blocks end here"),
      byEdit(
          "FirstBlockNotAtTwenty", [](Sample& s) { put(s.bytes, s.recordA + 3, bigEndian64(21)); },
          "(or the header) ends at 20"),
      byParts(
          "StoredSizeBelowPrefix", [](SampleParts& p) { p.blockA = "abc"; },
          "less than its 4-byte prefix"),
      byEdit(
          "StoredSizeRunsIntoTable",
          [=](Sample& s) { put(s.bytes, s.recordB + 11, bigEndian64(sizeB + 1)); },
          "runs past the directory"),
      byParts(
          "StreamLongerThanPrefix", [=](SampleParts& p) { p.blockA = block(4, streamA); },
          "more than the 4 bytes"),
      byParts(
          "StreamShorterThanPrefix", [=](SampleParts& p) { p.blockA = block(6, streamA); },
          "inflates to 5 bytes, but its prefix gives 6"),
      byParts(
          "BytesAfterStreamInBlock", [=](SampleParts& p) { p.blockA = block(5, streamA + "!"); },
          "1 bytes follow the zlib stream"),
      byParts(
          "StreamCutShort",
          [=](SampleParts& p) { p.blockA = block(5, streamA.substr(0, streamA.size() - 1)); },
          "cut off"),
      byParts(
          "RawDeflateWithoutZlibWrapper",
          [=](SampleParts& p) { p.blockA = block(5, streamA.substr(2, streamA.size() - 6)); },
          "not a valid zlib stream"),
      byParts(
          "UncompressedData", [](SampleParts& p) { p.blockA = block(5, "hello"); },
          "not a valid zlib stream"),
      byEdit(
          "WrongAdler32", [=](Sample& s) { s.bytes[20 + sizeA - 1] ^= 1; },
          "not a valid zlib stream"),
      byEdit(
          "TrailingGarbage", [](Sample& s) { s.bytes += 'x'; }, "follow the last record"),
      byEdit(
          "TruncatedTable", [](Sample& s) { s.bytes.pop_back(); }, "truncated"),
      byEdit(
          "IsDirectoryTwo", [](Sample& s) { put(s.bytes, s.recordA + 2, "\2"); }, "isDirectory"),
      byEdit(
          "FileChildCountZero", [](Sample& s) { put(s.bytes, s.recordA + 19, bigEndian32(0)); },
          "child count 0, not 1"),
      byEdit(
          "FileChildCountTwo", [](Sample& s) { put(s.bytes, s.recordA + 19, bigEndian32(2)); },
          "child count 2, not 1"),
      byEdit(
          "DirectoryClaimsMoreChildren",
          [](Sample& s) { put(s.bytes, s.recordD + 3, bigEndian32(2)); }, "truncated"),
      byEdit(
          "DirectoryClaimsFewerChildren",
          [](Sample& s) { put(s.bytes, s.recordD + 3, bigEndian32(0)); }, "follow the last record"),
      byEdit(
          "RootCountTooHigh", [](Sample& s) { put(s.bytes, s.directory, bigEndian32(3)); },
          "truncated"),
      byEdit(
          "RootCountTooLow", [](Sample& s) { put(s.bytes, s.directory, bigEndian32(1)); },
          "follow the last record"),
      byParts(
          "EmptyName", [](SampleParts& p) { p.nameA = ""; }, "not allowed"),
      byParts(
          "DotName", [](SampleParts& p) { p.nameA = "."; }, "not allowed"),
      byParts(
          "DotDotName", [](SampleParts& p) { p.nameD = ".."; }, "not allowed"),
      byParts(
          "SlashInName", [](SampleParts& p) { p.nameB = "x/y"; }, "'/' or a NUL"),
      byParts(
          "NulInName", [](SampleParts& p) { p.nameB = std::string("x\0y", 3); }, "'/' or a NUL"),
      byParts(
          "DuplicateSiblings", [](SampleParts& p) { p.nameD = "a"; }, "a second entry named \"a\""),
  };
}

class ArchiveCorruptionTest : public ArchiveReaderTest,
                              public testing::WithParamInterface<Corruption> {};

TEST_P(ArchiveCorruptionTest, IsRejectedWithTheReasonAndOffset) {
  SampleParts parts;
  if (GetParam().changeParts) {
    GetParam().changeParts(parts);
  }
  // Built after the parts are changed and before the edit, because the edit needs this sample's
  // offsets.
  Sample sample = buildSample(parts);
  if (GetParam().edit) {
    GetParam().edit(sample);
  }
  const ArchiveListing listing = read(sample.bytes);
  ASSERT_FALSE(listing.ok());
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // message begins with an offset.
  EXPECT_EQ(listing.error.rfind("at offset ", 0), 0u) << listing.error;
  // An offset alone would not show that the intended rule was the one that failed; the expected
  // text does.
  EXPECT_NE(listing.error.find(GetParam().expected), std::string::npos) << listing.error;
}

INSTANTIATE_TEST_SUITE_P(Corrupted, ArchiveCorruptionTest, testing::ValuesIn(corruptions()),
                         caseName);

// The directory on disk is made with the names and contents of the sample, so both readers must
// give the same entries.
TEST_F(ArchiveReaderTest, GivesTheSameTreeAsTheDirectoryItWasMadeFrom) {
  ScratchDir tree;
  ASSERT_TRUE(writeFile(tree / "a", "hello"));
  // Has to exist before "d/b" can be written into it.
  ASSERT_EQ(mkdir((tree / "d").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(tree / "d" / "b", "seven!!"));
  const DiskTree onDisk = readDiskTree(tree.path());
  ASSERT_TRUE(onDisk.ok()) << onDisk.error;

  const ArchiveListing listing = read(buildSample().bytes);
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_TRUE(parentsPrecedeChildren(treeOf(listing)));
  EXPECT_TRUE(sameEntries(treeOf(listing), onDisk.entries));
}

// An archive past 4 GiB: a member of 4 GiB - 1 zero bytes kept in stored deflate blocks, whose
// zeros are left as holes of a sparse file, then a small member beyond the 4 GiB mark.
class LargeArchiveTest : public ArchiveReaderTest {
 protected:
  LargeArchiveTest() : ArchiveReaderTest(sparseFriendlyTempDir()) {}

  // 4294967295, the largest size that the 32-bit prefix can hold.
  static constexpr std::uint64_t bigSize = (std::uint64_t{1} << 32) - 1;
  // A stored deflate block gives its length in 16 bits.
  static constexpr std::uint64_t storedBlockMax = 65535;

  // zlib header, stored blocks of at most 65535 bytes with 5-byte headers, Adler-32.
  static std::uint64_t storedStreamSize(std::uint64_t size) {
    // Rounds up, so a partial last block counts. For bigSize the division is exact, 65537 blocks,
    // and the stream takes 2 + 327685 + 4294967295 + 4 = 4295294986 bytes.
    const std::uint64_t blocks = (size + storedBlockMax - 1) / storedBlockMax;
    return 2 + blocks * 5 + size + 4;
  }

  // Writes the block's prefix and the stream's headers only; the data in between is never
  // written, so it reads as zeros.
  static testing::AssertionResult writeZeroBlock(int fd, std::uint64_t offset, std::uint64_t size) {
    // The two bytes after the prefix are a zlib header for a 32 KiB window: read as the number
    // 0x7801 they are a multiple of 31, as the format demands.
    std::string headers = littleEndian32(static_cast<std::uint32_t>(size)) + "\x78\x01";
    if (!writeAt(fd, offset, headers)) {
      return testing::AssertionFailure() << "cannot write the block's start";
    }
    offset += headers.size();
    // Writes one 5-byte header per stored block. The size must be above 0, because the block
    // marked as final is written inside this loop.
    for (std::uint64_t left = size; left > 0;) {
      const std::uint64_t length = std::min(left, storedBlockMax);
      left -= length;
      // The lowest bit marks the final block, and the two type bits above it are zero for stored
      // data. Stored data ends on a byte boundary, so each header starts on a fresh byte.
      std::string storedHeader(1, left == 0 ? '\1' : '\0');
      // The low half is the length and the high half its complement, both little-endian in the
      // stream: 65535 gives FF FF 00 00.
      storedHeader += littleEndian32(static_cast<std::uint32_t>(length | (~length & 0xffff) << 16));
      if (!writeAt(fd, offset, storedHeader)) {
        return testing::AssertionFailure() << "cannot write a stored block's header";
      }
      // Steps over the data without writing it, which leaves the hole.
      offset += storedHeader.size() + length;
    }
    // The Adler-32 of n zeros: the byte sum stays 1, and the running sum grows by 1 a byte.
    const auto adler = static_cast<std::uint32_t>((size % 65521) << 16 | 1);
    // Big-endian, unlike the block's size prefix. For bigSize the remainder is 224, so the
    // checksum is 0x00E00001.
    return writeAt(fd, offset, bigEndian32(adler))
               ? testing::AssertionSuccess()
               : testing::AssertionFailure() << "cannot write the Adler-32";
  }

  static bool writeAt(int fd, std::uint64_t offset, std::string_view bytes) {
    // A short write counts as a failure. Writing beyond the current end extends the file, and the
    // bytes skipped read as zeros.
    return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
  }
};

TEST_F(LargeArchiveTest, ReadsOffsetsBeyondFourGibibytes) {
  // 4295294990 bytes with the prefix, so the tail starts at 4295295010, past 4294967296.
  const std::uint64_t bigStored = 4 + storedStreamSize(bigSize);
  const std::string tail = block(4, compressed("tail", 9));
  const std::uint64_t tailOffset = 20 + bigStored;
  const std::uint64_t directory = tailOffset + tail.size();
  const std::string table = bigEndian32(2) + fileRecord("big", 20, bigStored) +
                            fileRecord("tail", tailOffset, tail.size());
  {
    // Confined to this block, so the descriptor's scope ends before readArchive opens the same
    // path.
    const detail::UniqueFd fd(
        open(archive().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(writeAt(fd.get(), 0, header(directory)));
    ASSERT_TRUE(writeZeroBlock(fd.get(), 20, bigSize));
    // The last write also sets the file's length, which the reader uses as the end of the table.
    ASSERT_TRUE(writeAt(fd.get(), tailOffset, tail + table));
  }

  // Keeping the contents would hold the 4 GiB member in memory; its size and crc are checked all
  // the same.
  const ArchiveListing listing = readArchive(archive(), {.keepContents = false});
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(listing.directoryOffset, directory);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].storedSize, bigStored);
  EXPECT_EQ(listing.entries[0].uncompressedSize, bigSize);
  EXPECT_EQ(listing.entries[0].crc, crcOfZeros(bigSize));
  // An offset cut to 32 bits could not be this large.
  EXPECT_GT(listing.entries[1].dataOffset, std::uint64_t{1} << 32);
  EXPECT_EQ(listing.entries[1].dataOffset, tailOffset);
  EXPECT_EQ(listing.entries[1].crc, crcOf("tail"));
}

}  // namespace
}  // namespace vadero::test
