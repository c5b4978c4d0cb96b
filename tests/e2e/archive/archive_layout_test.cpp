// The archive byte for byte: a small worked tree, the smallest archive, and the data streams
// at each compression level.

#include "tests/support/e2e.hpp"

#include <zlib.h>

#include <map>

namespace vadero::test::e2e {
namespace {

TEST(ArchiveLayoutTest, SmallTreeByteForByte) {
  const ScratchTree tree;
  const std::string a = "hello";    // 5 bytes
  const std::string b = "goodbye";  // 7 bytes
  ASSERT_TRUE(plant(tree.target(), {{"a", a}, {"d/", ""}, {"d/b", b}}));
  const auto names = namesInPackingOrder(tree.target());
  ASSERT_TRUE(names && names->size() == 2);
  const bool aFirst = names->front() == "a";

  const ProcessResult run = pack({"-cr", tree.archive(), tree.target()});

  ASSERT_TRUE(run.exitedWith(0));
  // The default level is what compress2 makes at zlib's default (-1).
  const std::string za = compressed(a, -1);
  const std::string zb = compressed(b, -1);
  const std::string blockA = littleEndian32(5) + za;
  const std::string blockB = littleEndian32(7) + zb;
  const std::uint64_t directoryOffset = 28 + za.size() + zb.size();
  std::string expected = header(directoryOffset);
  if (aFirst) {
    expected += blockA + blockB + bigEndian32(2) + fileRecord("a", 20, 4 + za.size()) +
                directoryRecord("d", 1) + fileRecord("b", 24 + za.size(), 4 + zb.size());
  } else {
    expected += blockB + blockA + bigEndian32(2) + directoryRecord("d", 1) +
                fileRecord("b", 20, 4 + zb.size()) + fileRecord("a", 24 + zb.size(), 4 + za.size());
  }
  ASSERT_EQ(expected.size(), 85 + za.size() + zb.size());
  const auto archive = readFile(tree.archive());
  ASSERT_TRUE(archive);
  EXPECT_TRUE(sameBytes(*archive, expected));
}

TEST(ArchiveLayoutTest, OnlySubdirectoriesWithoutRecursionGiveTheSmallestArchive) {
  const ScratchTree tree;
  ASSERT_TRUE(plant(tree.target(), {{"x/", ""}, {"x/inside", "not packed without r"}, {"y/", ""}}));

  const ProcessResult run = pack({"-c", tree.archive(), tree.target()});

  ASSERT_TRUE(run.exitedWith(0));
  EXPECT_EQ(run.out, "");
  const auto archive = readFile(tree.archive());
  ASSERT_TRUE(archive);
  EXPECT_TRUE(sameBytes(*archive, emptyArchive()));
}

// Files whose streams show how the level is used: text over several 256 KiB reads, deflated
// whole, which each level compresses differently; incompressible bytes of more than the 1 MiB
// output buffer, deflated as they are read; a few bytes; nothing.
std::map<std::string, std::string> levelFixture() {
  std::string text;
  for (int line = 0; text.size() < 700'000; ++line) {
    text += "entry " + std::to_string(line % 977) + " of the listing, packed at level " +
            std::to_string(line % 10) + "\n";
  }
  return {{"text.txt", text},
          {"random.bin", PseudoRandomBytes(11).next(1'300'000)},
          {"tiny", "tiny file"},
          {"empty", ""}};
}

// Packs the level fixture with the option word and gives each file's block, its size prefix
// included, by path, as the strict reader finds them: each one zlib stream that zlib's own
// inflate reads to the file's bytes, ending where the block does.
testing::AssertionResult packLevelFixture(const char* option,
                                          std::map<std::string, std::string>& blocks) {
  const ScratchTree tree;
  const std::map<std::string, std::string> fixture = levelFixture();
  for (const auto& [name, contents] : fixture) {
    if (auto written = writeFile(tree.target() / name, contents); !written) {
      return written;
    }
  }
  const ProcessResult run = pack({option, tree.archive(), tree.target()});
  if (auto ran = run.exitedWith(0); !ran) {
    return ran;
  }
  const ArchiveListing listing = readArchive(tree.archive());
  const auto archive = readFile(tree.archive());
  if (!listing.ok() || !archive) {
    return testing::AssertionFailure() << "the archive cannot be read: " << listing.error;
  }
  for (const ArchiveEntry& entry : listing.entries) {
    if (entry.contents != fixture.at(entry.path)) {
      return testing::AssertionFailure() << entry.path << " inflates to other bytes";
    }
    blocks[entry.path] = archive->substr(entry.dataOffset, entry.storedSize);
  }
  if (blocks.size() != fixture.size()) {
    return testing::AssertionFailure() << "the archive holds " << blocks.size() << " entries";
  }
  return testing::AssertionSuccess();
}

struct LevelCase : NamedCase {
  const char* option;
  int level;
};

class ArchiveLevelTest : public testing::TestWithParam<LevelCase> {};

// Not compress2's bytes (the level and the stream format are what is fixed), but a stream
// that says it was made at the level: zlib's header gives 0 for levels 0 and 1, 2 for 6 and 3
// for 9.
TEST_P(ArchiveLevelTest, EachStreamIsOneZlibStreamMadeAtTheLevel) {
  std::map<std::string, std::string> blocks;
  ASSERT_TRUE(packLevelFixture(GetParam().option, blocks));

  const int level = GetParam().level;
  const unsigned announced = level == 1 ? 0 : level == 6 ? 2 : 3;
  for (const auto& [path, contents] : levelFixture()) {
    const std::string& block = blocks[path];
    EXPECT_EQ(block.substr(0, 4), littleEndian32(static_cast<std::uint32_t>(contents.size())));
    ASSERT_GE(block.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(block[5]) >> 6, announced) << "the block of " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ArchiveLevelTest,
                         testing::Values(LevelCase{"Fastest", "-c1", 1}, LevelCase{"Six", "-c6", 6},
                                         LevelCase{"Best", "-c9", 9},
                                         LevelCase{"Default", "-c", 6}),
                         caseName);

unsigned byteAt(std::string_view bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]);
}

// Passes when `stream` is a zlib stream made only of stored blocks that hold `data`.
testing::AssertionResult isStoredStreamOf(std::string_view stream, std::string_view data) {
  if (stream.size() < 2 + 5 + 4) {
    return testing::AssertionFailure() << "a stream of " << stream.size() << " bytes is too short";
  }
  if (byteAt(stream, 0) != 0x78 || (byteAt(stream, 0) * 256 + byteAt(stream, 1)) % 31 != 0 ||
      (byteAt(stream, 1) & 0x20) != 0) {
    return testing::AssertionFailure()
           << "the zlib header " << std::hex << byteAt(stream, 0) << ' ' << byteAt(stream, 1)
           << " is not a 32 KiB window without a dictionary";
  }
  std::string stored;
  std::size_t position = 2;
  for (bool last = false; !last;) {
    if (position + 5 > stream.size()) {
      return testing::AssertionFailure() << "the stream ends inside a block header at " << position;
    }
    // Stored blocks only: the three header bits are BFINAL and BTYPE 00, then padding.
    const unsigned blockHeader = byteAt(stream, position);
    if ((blockHeader & ~1U) != 0) {
      return testing::AssertionFailure()
             << "the block at " << position << " is not a stored block (header byte " << blockHeader
             << ")";
    }
    last = blockHeader == 1;
    const unsigned length = byteAt(stream, position + 1) | byteAt(stream, position + 2) << 8;
    const unsigned complement = byteAt(stream, position + 3) | byteAt(stream, position + 4) << 8;
    if ((length ^ 0xFFFF) != complement) {
      return testing::AssertionFailure()
             << "the stored block at " << position << " has a bad length check";
    }
    position += 5;
    if (position + length > stream.size()) {
      return testing::AssertionFailure()
             << "the stored block at " << position << " runs past the stream";
    }
    stored += stream.substr(position, length);
    position += length;
  }
  if (stream.size() - position != 4) {
    return testing::AssertionFailure()
           << stream.size() - position << " bytes follow the last block, not the 4 of "
           << "the Adler-32 checksum";
  }
  const auto adler = static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0),
                                                        reinterpret_cast<const Bytef*>(data.data()),
                                                        static_cast<uInt>(data.size())));
  if (stream.substr(position) != bigEndian32(adler)) {
    return testing::AssertionFailure() << "the Adler-32 checksum is wrong";
  }
  if (stored != data) {
    return testing::AssertionFailure()
           << "the stored blocks hold " << stored.size() << " bytes that are not the "
           << data.size() << " of the file";
  }
  return testing::AssertionSuccess();
}

TEST(ArchiveLevelZeroTest, StoresEachFileInStoredBlocks) {
  std::map<std::string, std::string> blocks;
  ASSERT_TRUE(packLevelFixture("-c0", blocks));

  for (const auto& [path, contents] : levelFixture()) {
    const std::string_view block = blocks[path];
    EXPECT_EQ(block.substr(0, 4), littleEndian32(static_cast<std::uint32_t>(contents.size())));
    EXPECT_TRUE(isStoredStreamOf(block.substr(4), contents)) << "the block of " << path;
  }
}

}  // namespace
}  // namespace vadero::test::e2e
