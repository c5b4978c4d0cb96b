/*
 * Checks how BlockProgress turns counts of inflated bytes handed over into counts of stored bytes
 * told to a FileProgress observer. A recording observer turns each call into a string, and a table
 * of cases compares the whole sequence, so order and amounts both count. A last test runs with a
 * null observer.
 */
#include "unvadero/block_progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
  // Shares round down: with 10 stored and 20 inflated, the first 15 handed over give 10 * 15 / 20
  // = 7, and the next 15 bring only the 3 left.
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
      // The inner scope destroys progress before told is compared: the rest and "end" are expected
      // though no call here asks for them.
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

}  // namespace
}  // namespace vadero::unvadero
