#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/byte_source.hpp"
#include "libvadero/opened_archive.hpp"

namespace vadero::library {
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

}  // namespace
}  // namespace vadero::library
