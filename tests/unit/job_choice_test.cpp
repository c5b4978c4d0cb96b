#include "archive/job_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/cases.hpp"

namespace vadero {
namespace {

struct ChoiceCase : test::NamedCase {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> queued;  // number, weight
  std::vector<std::uint64_t> heaviestFirst;                     // the order they are taken in
};

class JobChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(JobChoiceTest, TakesTheHeaviestAndTiesInTableOrder) {
  JobChoice choice;
  for (const auto& [number, weight] : GetParam().queued) choice.add(number, weight);
  std::vector<std::uint64_t> taken;
  while (!choice.empty()) {
    taken.push_back(choice.heaviest());
    choice.remove(taken.back());
  }
  EXPECT_EQ(taken, GetParam().heaviestFirst);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, JobChoiceTest,
    testing::Values(
        ChoiceCase{{"AllAlikeGoInTableOrder"}, {{0, 0}, {1, 0}, {2, 0}}, {0, 1, 2}},
        ChoiceCase{{"BigOnesFirst"}, {{0, 0}, {1, 500}, {2, 0}, {3, 900}, {4, 0}}, {3, 1, 0, 2, 4}},
        ChoiceCase{
            {"EqualBigOnesInTableOrder"}, {{5, 700}, {6, 700}, {7, 0}, {8, 700}}, {5, 6, 8, 7}}),
    test::caseName);

// The first in table order is what a worker takes where it may not choose, whatever was
// taken before it.
TEST(JobChoiceOrderTest, TheFirstIsTheEarliestLeft) {
  JobChoice choice;
  choice.add(3, 0);
  choice.add(4, 1'000);
  choice.add(9, 0);
  EXPECT_EQ(choice.first(), 3u);
  choice.remove(choice.heaviest());
  EXPECT_EQ(choice.first(), 3u);
  choice.remove(3);
  EXPECT_EQ(choice.first(), 9u);
  EXPECT_EQ(choice.heaviest(), 9u);
}

}  // namespace
}  // namespace vadero
