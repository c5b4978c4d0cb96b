/*
 * Feeds blocks, each a four-byte size and a zlib stream, from memory to BlockInflater and checks
 * the status, the reason text and the bytes that reach a sink. Collected keeps the output and can
 * refuse it past a limit, while CountedPieces shows whether a block arrived whole or in parts. One
 * test covers BlockClaims, which decides whether a byte range may be claimed at all. The others
 * cover damaged streams, wrong sizes, input on which zlib and libdeflate disagree, and the reuse
 * of one inflater for many blocks.
 */
#include "archive/block_inflater.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/block_claims.hpp"
#include "tests/support/archive_bytes.hpp"
#include "tests/support/deflate_bits.hpp"
#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

// Gives the bare stream; callers put the size prefix in front, which lets them announce a wrong
// size. Level 0 stores the data instead of compressing it.
std::string zlibStream(const std::string& data, int level = 6) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      level),
            Z_OK);
  out.resize(length);
  return out;
}

// Keeps what it is given; fails once it has more than `limit` bytes, when one is set.
class Collected final : public BlockSink {
 public:
  // The default is the largest std::size_t, which no string can exceed, so such a sink never
  // refuses.
  explicit Collected(std::size_t limit = ~std::size_t{0}) : limit_(limit) {}
  platform::Result<void> accept(std::span<const unsigned char> bytes) override {
    // Appended before the limit is tested, so bytes() also holds the piece that was refused.
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (bytes_.size() > limit_) return platform::SysError{ENOSPC};
    return {};
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::size_t limit_;
  std::string bytes_;
};

TEST(BlockClaimsTest, GrantsEachByteOfTheDataRegionOnce) {
  // The region runs from 20 up to, but not including, 1000. One object serves all the cases, so
  // their order matters: each result depends on what was granted before it.
  BlockClaims claims(1000);
  using Claim = BlockClaims::Claim;
  struct Case {
    std::uint64_t offset, length;
    Claim expected;
  };
  // Refused claims leave no trace: 300+400 overlaps the granted 400 to 600, yet 220+180 is granted
  // afterwards and fills the gap from 220 to 400 exactly. Two cases would wrap in 64 bits: ~0ull -
  // 5 plus 10 gives 4, and 500 plus ~0ull gives 499, so a plain comparison of the sum with the
  // region's end would let them through. An empty claim may sit at the end, 1000, but not beyond
  // it.
  const std::vector<Case> cases = {
      {20, 100, Claim::Granted},          {120, 100, Claim::Granted},
      {20, 100, Claim::Overlaps},         {119, 1, Claim::Overlaps},
      {219, 2, Claim::Overlaps},          {10, 5, Claim::OutsideRegion},
      {19, 1, Claim::OutsideRegion},      {900, 101, Claim::OutsideRegion},
      {1001, 0, Claim::OutsideRegion},    {~0ull - 5, 10, Claim::OutsideRegion},
      {500, ~0ull, Claim::OutsideRegion}, {900, 100, Claim::Granted},
      {400, 200, Claim::Granted},         {300, 400, Claim::Overlaps},
      {350, 60, Claim::Overlaps},         {220, 180, Claim::Granted},
      {1000, 0, Claim::Granted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claims.claim(c.offset, c.length), c.expected) << c.offset << "+" << c.length;
  }
}

TEST(BlockInflaterTest, AcceptsOnlyOneCompleteStreamOfTheDeclaredSize) {
  const std::string data = test::PseudoRandomBytes(7).next(300'000) + std::string(200'000, 'z');
  const std::string stream = zlibStream(data);
  std::string badAdler = stream;
  badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
  std::string badHeader = stream;
  // The first two bytes of a zlib stream, read as one big-endian number, must be a multiple of 31.
  // Raising the first from 0x78 to 0x79 adds 256, which leaves a remainder of 8.
  badHeader[0] = 0x79;
  const auto size = static_cast<std::uint32_t>(data.size());
  struct Case {
    std::string what;
    std::string block;
    BlockStatus status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"sound", test::littleEndian32(size) + stream, BlockStatus::Sound, ""},
      {"stored at level 0", test::littleEndian32(size) + zlibStream(data, 0), BlockStatus::Sound,
       ""},
      {"an empty file", test::littleEndian32(0) + zlibStream(""), BlockStatus::Sound, ""},
      {"a wrong Adler-32", test::littleEndian32(size) + badAdler, BlockStatus::Broken,
       "the stream is broken: incorrect data check"},
      {"not zlib", test::littleEndian32(size) + badHeader, BlockStatus::Broken,
       "the stream is broken: incorrect header check"},
      {"bytes after the stream", test::littleEndian32(size) + stream + "xy", BlockStatus::EndsEarly,
       "the stream ends 2 bytes before the block does"},
      {"the stream cut short", test::littleEndian32(size) + stream.substr(0, stream.size() - 3),
       BlockStatus::CutShort, "the stream is cut short at the end of the block"},
      {"more than the prefix", test::littleEndian32(size - 1) + stream,
       BlockStatus::LongerThanPrefix, "it inflates to more than its size 499999"},
      {"less than the prefix", test::littleEndian32(size + 1) + stream, BlockStatus::ShorterOutput,
       "it inflates to 500000 bytes, not its size 500001"},
      {"no room for the prefix", "\1\0\0", BlockStatus::ShorterThanPrefix,
       "the block is shorter than its size prefix"},
  };
  for (const Case& c : cases) {
    const std::string archive = "padding" + c.block;
    MemorySource source(archive);
    BlockInflater inflater(source);
    Collected sink;
    // The word in front of the block is seven bytes long, so the block begins at offset 7 and an
    // inflater that ignored the offset would fail.
    const BlockOutcome outcome = inflater.inflate(7, c.block.size(), &sink);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(describeBlock(outcome), c.reason) << c.what;
    // Holds for the broken blocks too: whatever the stream contains, the sink never gets more than
    // the prefix announced.
    EXPECT_LE(sink.bytes().size(), outcome.declaredSize) << c.what;
    if (c.status == BlockStatus::Sound) {
      // The empty file is the one sound case that does not hold data. Comparing inside EXPECT_TRUE
      // keeps a failure from printing half a megabyte.
      EXPECT_TRUE(sink.bytes() == (outcome.declaredSize == 0 ? "" : data)) << c.what;
    }
  }
}

// Keeps how many pieces it is given.
class CountedPieces final : public BlockSink {
 public:
  platform::Result<void> accept(std::span<const unsigned char> bytes) override {
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++pieces_;
    return {};
  }
  const std::string& bytes() const { return bytes_; }
  std::size_t pieces() const { return pieces_; }

 private:
  std::string bytes_;
  std::size_t pieces_ = 0;
};

// Stored at level 0, a file of a piece's size makes the longest block that is inflated whole;
// deflated, it is inflated whole where its stream is one block, as that of one byte over and
// over is. Of more deflated blocks only inflating finds where each ends, so zlib inflates them
// as they are read, a chunk at a time.
TEST(BlockInflaterTest, InflatesTheBlockOfAFileOfUpToAPieceWholeAndABiggerOneAsItIsRead) {
  for (const std::size_t size : {std::size_t{100'000}, kPieceSize, kPieceSize + 1}) {
    // Subtracting the first half keeps the total right for an odd size as well. The random half
    // hardly compresses and the repeated half does.
    const std::string mixed =
        test::PseudoRandomBytes(3).next(size / 2) + std::string(size - size / 2, 'q');
    struct Case {
      const char* what;
      std::string data;
      int level;
      // True where the end of the stream can be found without inflating it. That includes stored
      // data: a stored block holds at most 65,535 bytes, so 100,000 bytes need several, but each
      // states its length.
      bool oneBlock;
    };
    const Case cases[] = {{"stored", mixed, 0, true},
                          {"one deflated block", std::string(size, 'q'), 9, true},
                          {"deflated blocks", mixed, 9, false}};
    for (const Case& c : cases) {
      const std::string block =
          test::littleEndian32(static_cast<std::uint32_t>(size)) + zlibStream(c.data, c.level);
      // Bytes follow the block, so the inflater has to stop at the length it is given and not at
      // the end of the source.
      const std::string archive = "padding" + block + "after";
      MemorySource source(archive);
      BlockInflater inflater(source);
      CountedPieces sink;
      const BlockOutcome outcome = inflater.inflate(7, block.size(), &sink);
      EXPECT_EQ(outcome.status, BlockStatus::Sound) << size << ", " << c.what;
      EXPECT_TRUE(sink.bytes() == c.data) << size << ", " << c.what;
      const bool whole = size <= kPieceSize && c.oneBlock;
      // Compares two truth values, so an unexpected single piece fails as much as an unexpected
      // split. A file no larger than a chunk comes in one piece even when it is inflated as it is
      // read.
      EXPECT_EQ(sink.pieces() == 1, whole || size <= BlockInflater::kChunkSize)
          << size << ", " << c.what;
    }
  }
}

// Each such block is small enough to be inflated whole, and libdeflate alone would call it
// sound: it is refused with what zlib says of it.
TEST(BlockInflaterTest, RefusesAStreamThatOnlyALenientInflaterReads) {
  libdeflate_decompressor* lenient = libdeflate_alloc_decompressor();
  ASSERT_NE(lenient, nullptr);
  for (const test::LenientBlock& c : test::blocksOnlyALenientInflaterReads()) {
    // Drops the four-byte size prefix, which libdeflate knows nothing of.
    const std::string stream = c.block.substr(4);
    std::string inflated(c.block.size() * 300, '\0');
    std::size_t produced = 0;
    // Checks the fixture first: if libdeflate refused the stream as well, the refusal below would
    // prove nothing. Passing &produced allows an output shorter than the buffer, which is only a
    // generous guess at the size.
    EXPECT_EQ(libdeflate_zlib_decompress(lenient, stream.data(), stream.size(), inflated.data(),
                                         inflated.size(), &produced),
              LIBDEFLATE_SUCCESS)
        << c.what << ": the fixture shows nothing";

    MemorySource source(c.block);
    BlockInflater inflater(source);
    Collected sink;
    const BlockOutcome outcome = inflater.inflate(0, c.block.size(), &sink);
    EXPECT_EQ(outcome.status, BlockStatus::Broken) << c.what;
    EXPECT_EQ(describeBlock(outcome), "the stream is broken: " + c.zlibText) << c.what;
  }
  libdeflate_free_decompressor(lenient);
}

TEST(BlockInflaterTest, StopsABombAtItsSizePrefix) {
  // 64 MiB of zeros in a stream of about 64 KiB, announced as 1,000 bytes.
  const std::string bomb = test::littleEndian32(1000) + zlibStream(std::string(64 << 20, '\0'), 9);
  MemorySource source(bomb);
  Collected sink;
  BlockInflater inflater(source);
  const BlockOutcome outcome = inflater.inflate(0, bomb.size(), &sink);
  EXPECT_EQ(outcome.status, BlockStatus::LongerThanPrefix);
  // An upper bound, not an exact count: how much is handed over before the excess is noticed is
  // left open.
  EXPECT_LE(sink.bytes().size(), 1000u);
}

TEST(BlockInflaterTest, ReadsBlockAfterBlockFromOneArchive) {
  // Many small blocks and one larger than the read-ahead, then one cut off by the end.
  std::string archive;
  std::vector<std::pair<std::uint64_t, std::string>> blocks;
  test::PseudoRandomBytes random(11);
  for (std::size_t size : {0, 1, 100, 5000, 600'000, 3, 70'000, 100'000}) {
    const std::string data = random.next(size);
    // Even sizes are stored and odd ones, here 1 and 3, are deflated, so one inflater meets both
    // kinds in turn.
    const std::string block = test::littleEndian32(static_cast<std::uint32_t>(size)) +
                              zlibStream(data, size % 2 == 0 ? 0 : 6);
    blocks.emplace_back(archive.size(), data);
    archive += block;
  }
  MemorySource source(archive);
  // Shared by all the calls below, so anything left over from one block would show in the next.
  BlockInflater inflater(source);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Only starting offsets are kept; a block ends where the next begins, and the last one at the
    // end of the archive.
    const std::uint64_t end = i + 1 < blocks.size() ? blocks[i + 1].first : archive.size();
    Collected sink;
    EXPECT_EQ(inflater.inflate(blocks[i].first, end - blocks[i].first, &sink).status,
              BlockStatus::Sound)
        << i;
    EXPECT_TRUE(sink.bytes() == blocks[i].second) << i;
  }
  // Back to the start, then past the end, then a sink that fails: each is checked afresh.
  Collected again;
  // The first block starts at 0, so the second one's offset is also its length.
  EXPECT_EQ(inflater.inflate(0, blocks[1].first, &again).status, BlockStatus::Sound);
  const std::uint64_t last = blocks.back().first;
  // One byte too many is enough to be refused. The next call starts inside the archive, two bytes
  // before its end, and asks for four. Neither needs a sink.
  EXPECT_EQ(inflater.inflate(last, archive.size() - last + 1, nullptr).status,
            BlockStatus::PastEndOfFile);
  EXPECT_EQ(inflater.inflate(archive.size() - 2, 4, nullptr).status, BlockStatus::PastEndOfFile);
  // The last block holds 100,000 bytes, so a limit of 10 is passed while it is being handed over.
  // The stream itself is sound, and the reason given is the sink's own error.
  Collected full(10);
  const BlockOutcome outcome = inflater.inflate(last, archive.size() - last, &full);
  EXPECT_EQ(outcome.status, BlockStatus::SinkFailed);
  EXPECT_EQ(describeBlock(outcome), "cannot be written: " + platform::SysError{ENOSPC}.text());
}

}  // namespace
}  // namespace vadero
