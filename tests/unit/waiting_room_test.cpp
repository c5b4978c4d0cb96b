#include "archive/waiting_room.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

TEST(WaitingBudgetTest, BlocksTakeMemoryOnlyWhileTheyFit) {
  // One step of a script: take `size` bytes (expecting `fits`), give them
  // back, or set what there is in all.
  struct Step {
    enum { Take, Give, Set } what;
    std::size_t size;
    bool fits = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t used;  // at the end
  };
  const Case cases[] = {
      {"a block that fits exactly", {{Step::Take, 100}, {Step::Take, 1, false}}, 100},
      {"a block that does not fit takes nothing",
       {{Step::Take, 60}, {Step::Take, 50, false}, {Step::Take, 40}},
       100},
      {"memory given back is there again",
       {{Step::Take, 100}, {Step::Give, 70}, {Step::Take, 70}, {Step::Take, 1, false}},
       100},
      {"an empty block always fits", {{Step::Take, 100}, {Step::Take, 0}}, 100},
      {"fewer workers park less",
       {{Step::Take, 40}, {Step::Set, 50}, {Step::Take, 20, false}, {Step::Take, 10}},
       50},
  };
  for (const Case& c : cases) {
    WaitingBudget budget(100);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.what == Step::Take) {
        EXPECT_EQ(budget.takeMemory(step.size), step.fits) << c.name << ", step " << i;
      } else if (step.what == Step::Give) {
        budget.giveMemory(step.size);
      } else {
        budget.setMemory(step.size);
      }
    }
    EXPECT_EQ(budget.memoryUsed(), c.used) << c.name;
  }
}

// Real scratch files, beside an archive in a directory of the test's own.
class ParkingLotTest : public testing::Test {
 protected:
  ParkingLot::Opener opener() {
    return [this]() -> platform::Result<std::unique_ptr<platform::ScratchSpace>> {
      ++opened_;
      if (refuse_) return platform::SysError{EMFILE};
      return archive_.value().openScratch();
    };
  }

  test::ScratchDir dir_;
  platform::Result<platform::OutputFile> archive_ =
      platform::OutputFile::createBeside((dir_.path() / "x.pak").string());
  bool refuse_ = false;
  int opened_ = 0;
};

std::vector<std::byte> blockOf(std::size_t size, char fill) {
  std::vector<std::byte> block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = std::byte(fill + i % 7);
  return block;
}

TEST_F(ParkingLotTest, BlocksComeBackWhateverOrderTheyAreTakenIn) {
  ASSERT_TRUE(archive_.ok()) << archive_.error().text();
  ParkingLot lot(opener());
  const std::vector<std::vector<std::byte>> blocks = {blockOf(1, 'a'), blockOf(5000, 'b'),
                                                      blockOf(70000, 'c'), blockOf(4096, 'd')};
  std::vector<ParkingLot::Place> places;
  for (const auto& block : blocks) {
    const auto place = lot.park(block);
    ASSERT_TRUE(place.has_value());
    // Each in blocks of the file system's that it shares with no other.
    if (!places.empty()) {
      EXPECT_GE(place->offset, places.back().end);
    }
    EXPECT_GE(place->end, place->offset + block.size());
    places.push_back(*place);
  }
  EXPECT_EQ(opened_, 1) << "one file for all";
  for (const std::size_t i : {2u, 0u, 3u, 1u}) {
    std::vector<std::byte> back(blocks[i].size());
    ASSERT_TRUE(lot.take(places[i], back).ok()) << "block " << i;
    EXPECT_EQ(back, blocks[i]) << "block " << i;
  }
}

TEST_F(ParkingLotTest, ALotThatCannotBeMadeIsNotAskedForAgain) {
  refuse_ = true;
  ParkingLot lot(opener());
  EXPECT_FALSE(lot.park(blockOf(10, 'a')).has_value());
  refuse_ = false;
  EXPECT_FALSE(lot.park(blockOf(10, 'a')).has_value());
  EXPECT_EQ(opened_, 1);
}

// What happens when the archive fills the disk: the room of every block is
// given back, and no block goes into the lot for the rest of the run.
TEST_F(ParkingLotTest, AClosedLotTakesNoMoreBlocks) {
  ASSERT_TRUE(archive_.ok()) << archive_.error().text();
  ParkingLot lot(opener());
  ASSERT_TRUE(lot.park(blockOf(100, 'a')).has_value());
  lot.close();
  EXPECT_FALSE(lot.park(blockOf(100, 'b')).has_value());
  EXPECT_EQ(opened_, 1) << "not made again";
}

// A room whose scratch space is given back: what was parked is gone, and
// the lot takes no block any more.
TEST_F(ParkingLotTest, ARoomGivesItsScratchRoomBackOnceAndForGood) {
  ASSERT_TRUE(archive_.ok()) << archive_.error().text();
  WaitingRoom room(opener());
  const std::vector<std::byte> block = blockOf(100, 'a');
  ASSERT_TRUE(room.park(block).has_value());
  int forgotten = 0;
  EXPECT_TRUE(room.giveBack([&] { ++forgotten; }));
  EXPECT_FALSE(room.giveBack([&] { ++forgotten; })) << "once only";
  EXPECT_EQ(forgotten, 1);
  EXPECT_TRUE(room.closed());
  EXPECT_FALSE(room.park(block).has_value()) << "the lot is closed";
  EXPECT_EQ(opened_, 1);
}

TEST_F(ParkingLotTest, ARoomHoldsBlocksWithinItsMemory) {
  WaitingRoom room(opener());
  room.setMemory(100);
  EXPECT_TRUE(room.takeMemory(60));
  EXPECT_FALSE(room.takeMemory(50));
  room.giveMemory(60);
  EXPECT_TRUE(room.takeMemory(100));
}

}  // namespace
}  // namespace vadero
