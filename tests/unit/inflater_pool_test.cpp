#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/inflater_pool.hpp"
#include "tests/support/archive_bytes.hpp"

namespace vadero {
namespace {

// Readers on several threads each going through a run of blocks: each must get back the
// inflater that read its run so far, whose read-ahead holds the next block, and not one a
// reader still going would want.
TEST(InflaterPool, HandsTheNextBlockOfARunToTheInflaterThatReadIt) {
  const std::string bytes(100, 'x');
  MemorySource source(bytes);
  InflaterPool pool(source);
  std::unique_ptr<WindowInflater> first = pool.take(0);
  std::unique_ptr<WindowInflater> second = pool.take(0);
  std::unique_ptr<WindowInflater> third = pool.take(0);
  const WindowInflater* const firstSeen = first.get();
  const WindowInflater* const secondSeen = second.get();
  first->lastEnd = 10;
  second->lastEnd = 20;
  third->lastEnd = 30;
  pool.give(std::move(first));
  pool.give(std::move(second));
  pool.give(std::move(third));
  const std::unique_ptr<WindowInflater> continuing = pool.take(20);
  EXPECT_EQ(continuing.get(), secondSeen) << "the one whose run the block continues";
  const std::unique_ptr<WindowInflater> elsewhere = pool.take(99);
  EXPECT_EQ(elsewhere.get(), firstSeen) << "the one idle longest, not the one given back last";
}

// The archive's bytes, and each read made of them: its offset and length.
class CountedSource final : public ByteSource {
 public:
  explicit CountedSource(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  platform::Result<std::size_t> readAt(std::uint64_t offset,
                                       std::span<unsigned char> buffer) override {
    reads.emplace_back(offset, buffer.size());
    return bytes_.readAt(offset, buffer);
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;

 private:
  MemorySource bytes_;
};

// A listing asks for every file's size in table order: the prefixes of blocks that follow
// one another come from one read ahead, where asking for each alone would be a system
// call per file; a size asked for out of that order reads its 4 bytes alone.
TEST(WindowInflater, SizesOfBlocksInOrderTakeOneReadForMany) {
  std::string bytes;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // A block of 8 bytes: its size prefix, little-endian, and 4 more.
    bytes += std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8), 0, 0};
    bytes += "data";
  }
  CountedSource source(bytes);
  WindowInflater reader(source);
  const auto sizeAt = [&](std::uint64_t offset) {
    auto size = reader.sizePrefix(offset, 8);
    return size && size.value() ? std::optional<std::uint32_t>(*size.value()) : std::nullopt;
  };
  EXPECT_EQ(sizeAt(8 * 500), 500u);
  ASSERT_EQ(source.reads.size(), 1u);
  EXPECT_EQ(source.reads[0].second, 4u) << "out of order: the prefix alone";
  for (std::uint32_t i = 501; i < 1000; ++i) ASSERT_EQ(sizeAt(8 * i), i);
  EXPECT_LE(source.reads.size(), 3u) << "in order: read ahead";
  EXPECT_EQ(sizeAt(8 * 1000), std::nullopt) << "past the end";
}

// An inflater that has read a block ahead begins it without reading the archive: it is
// handed that block before one whose last block ends there, which would read it again.
TEST(InflaterPool, HandsABlockToAnInflaterThatHasReadItAheadFirst) {
  std::string bytes;
  std::vector<std::uint64_t> offsets;
  for (const char* contents : {"zero", "one", "two", "three"}) {
    offsets.push_back(bytes.size());
    bytes += test::blockOf(contents);
  }
  const auto length = [&](std::size_t block) {
    return (block + 1 < offsets.size() ? offsets[block + 1] : bytes.size()) - offsets[block];
  };
  MemorySource source(bytes);
  InflaterPool pool(source);
  std::unique_ptr<WindowInflater> ahead = pool.take(offsets[0]);
  // The first block of a run: read ahead through the rest.
  ASSERT_EQ(ahead->inflate(offsets[0], length(0), nullptr).status, BlockStatus::Sound);
  std::unique_ptr<WindowInflater> behind = pool.take(offsets[2]);
  // Out of its run: nothing past its own block is read, and its last block ends where the
  // fourth begins.
  ASSERT_EQ(behind->inflate(offsets[2], length(2), nullptr).status, BlockStatus::Sound);
  const WindowInflater* const aheadSeen = ahead.get();
  pool.give(std::move(behind));
  pool.give(std::move(ahead));
  EXPECT_EQ(pool.take(offsets[3]).get(), aheadSeen);
}

// Among those that fit a block as well, a thread gets back the one it gave back itself, whose
// buffers its processor is likely to hold still.
TEST(InflaterPool, AmongEqualsHandsAThreadTheOneItGaveBack) {
  const std::string bytes(100, 'x');
  MemorySource source(bytes);
  InflaterPool pool(source);
  std::unique_ptr<WindowInflater> others = pool.take(0);
  std::unique_ptr<WindowInflater> mine = pool.take(0);
  const WindowInflater* const mineSeen = mine.get();
  std::thread([&] { pool.give(std::move(others)); }).join();
  pool.give(std::move(mine));
  EXPECT_EQ(pool.take(50).get(), mineSeen) << "not the one idle longest, given by another";
}

}  // namespace
}  // namespace vadero
