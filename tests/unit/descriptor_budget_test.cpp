#include "archive/descriptor_budget.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace vadero {
namespace {

TEST(DescriptorBudgetTest, EveryShareFollowsFromTheOneLimit) {
  struct Case {
    std::size_t openFiles;
    std::size_t walkAnchors, heldBelowTheTop, besideTheWalk, heldToExtract, besideOneInflating;
  };
  const Case cases[] = {
      {1024, 512, 511, 512, 200, 768},           // the usual limit
      {65536, 32768, 32767, 32768, 200, 65280},  // the most counted
      {64, 32, 31, 32, 31, 0},                   // the extractor holds what the walk holds
      {1025, 512, 511, 512, 200, 768},           // an odd limit: halves round down
      {4, 2, 2, 2, 2, 0},                        // at least two levels held whatever the limit
  };
  for (const Case& c : cases) {
    const DescriptorBudget budget(c.openFiles);
    EXPECT_EQ(budget.walkAnchors(), c.walkAnchors) << c.openFiles;
    EXPECT_EQ(budget.heldBelowTheTop(), c.heldBelowTheTop) << c.openFiles;
    EXPECT_EQ(budget.besideTheWalk(), c.besideTheWalk) << c.openFiles;
    EXPECT_EQ(budget.heldToExtract(), c.heldToExtract) << c.openFiles;
    EXPECT_EQ(budget.besideOneInflatingThread(), c.besideOneInflating) << c.openFiles;
  }
}

}  // namespace
}  // namespace vadero
