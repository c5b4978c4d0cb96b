// A varied tree packed at every kind of level, with and without "r", reads back with the
// strict reader into exactly that tree: names, structure, contents.

#include "tests/support/e2e.hpp"

#include <tuple>

namespace vadero::test::e2e {
namespace {

using RoundTripCase = std::tuple<int, bool>;  // compression level, recursion

class ArchiveRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ArchiveRoundTripTest, ReadsBackAsTheTree) {
  const auto [level, recurse] = GetParam();
  const ScratchTree tree;
  ASSERT_TRUE(plantVariedTree(tree.target()));
  const std::vector<TreeEntry> expected = packableEntries(tree.target(), recurse);

  const std::string option = std::string("-c") + (recurse ? "r" : "") + std::to_string(level);
  const ProcessResult run = pack({option, tree.archive(), tree.target()});

  EXPECT_TRUE(packedAsExpected(run, {.out = entryLines(expected, Verbosity::normal),
                                     .archive = tree.archive(),
                                     .entries = expected}));
}

INSTANTIATE_TEST_SUITE_P(LevelsAndRecursion, ArchiveRoundTripTest,
                         testing::Combine(testing::Values(0, 1, 6, 9), testing::Bool()),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return "Level" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Recursive" : "TopOnly");
                         });

}  // namespace
}  // namespace vadero::test::e2e
