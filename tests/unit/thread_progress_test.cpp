/*
 * Checks how progress reaches observers when blocks are inflated on several threads. One class
 * turns the inflated bytes handed over into shares of the block's stored size; the other gives
 * each asking thread an observer of its own. A recording observer keeps the calls in order, so
 * that the tests compare whole sequences.
 */
#include "unvadero/thread_progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vadero::unvadero {
namespace {

// What an observer was told, one word a call.
class Told final : public FileProgress {
 public:
  void fileStarted(std::uint64_t size) override { said.push_back("start " + std::to_string(size)); }
  void bytesRead(std::uint64_t count) override { said.push_back("+" + std::to_string(count)); }
  void fileFinished() override { said.push_back("end"); }

  std::vector<std::string> said;
};

TEST(BlockProgress, TellsTheBlocksBytesInProportionToWhatIsHandedOver) {
  struct Case {
    std::string what;
    std::uint64_t stored;
    std::uint64_t inflated;
    std::vector<std::uint64_t> pieces;  // handed over, one after another
    std::vector<std::string> expected;
  };
  // The running total is scaled and rounded down, and the observer hears the difference. With 10
  // stored and 20 inflated, 15 handed over make 7; 30 would make 15 but are held to 10, hence +3
  // and no further count at the end. In the last case 2^40 * 2^31 is 2^71, too large for 64 bits,
  // yet the share must come out as 2^39.
  const std::vector<Case> cases = {
      {"four times smaller", 100, 400, {100, 100, 200}, {"start 100", "+25", "+25", "+50", "end"}},
      {"the rest once done, however little came",
       100,
       400,
       {100},
       {"start 100", "+25", "+75", "end"}},
      {"nothing while the share is below a byte",
       2,
       1000,
       {1, 1, 498},
       {"start 2", "+1", "+1", "end"}},
      {"never past the block, whatever is handed over",
       10,
       20,
       {15, 15},
       {"start 10", "+7", "+3", "end"}},
      {"an unknown size tells all at the end", 50, 0, {10, 10}, {"start 50", "+50", "end"}},
      {"sizes whose product overflows 64 bits",
       std::uint64_t{1} << 40,
       std::uint64_t{1} << 32,
       {std::uint64_t{1} << 31},
       {"start 1099511627776", "+549755813888", "+549755813888", "end"}},
  };
  for (const Case& c : cases) {
    Told told;
    {
      // The inner scope matters: the destructor tells the remaining bytes and the end, so it has
      // to run before the comparison.
      BlockProgress progress(&told, c.stored, c.inflated);
      for (std::uint64_t piece : c.pieces) progress.handedOver(piece);
    }
    EXPECT_EQ(told.said, c.expected) << c.what;
  }
}

TEST(BlockProgress, WithoutAnObserverTellsNothing) {
  BlockProgress progress(nullptr, 100, 400);
  progress.handedOver(400);  // nothing to crash on
}

// The first call to mine() claims an observer for the calling thread, and later calls return the
// same one. This thread holds one of the two, so two more threads compete for the other.
TEST(ThreadProgress, EachThreadKeepsItsOwnObserverAndNoneIsShared) {
  Told first, second;
  FileProgress* const observers[] = {&first, &second};
  ThreadProgress progress(observers);
  FileProgress* mine = progress.mine();
  EXPECT_EQ(progress.mine(), mine) << "asked again";
  // Both alive at once: a thread that ended may pass its identity on.
  FileProgress* asked[2] = {&first, &first};
  std::latch bothAsked(2);
  std::vector<std::thread> threads;
  // The lambda's captured reference leads to the array element, so each thread writes its own
  // slot. The slots start out non-null, so a null there can only come from mine().
  for (FileProgress*& got : asked) {
    threads.emplace_back([&] {
      got = progress.mine();
      bothAsked.arrive_and_wait();
    });
  }
  // Joining comes before the slots are read and before the latch goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_NE(mine, nullptr);
  // One of the two found the other observer, and the last none was left for.
  EXPECT_TRUE((asked[0] == nullptr) != (asked[1] == nullptr));
  FileProgress* other = asked[0] != nullptr ? asked[0] : asked[1];
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
}

TEST(ThreadProgress, WithNoObserversGivesNone) {
  ThreadProgress progress({});
  EXPECT_FALSE(progress.observed());
  EXPECT_EQ(progress.mine(), nullptr);
}

}  // namespace
}  // namespace vadero::unvadero
