#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "cli/threads.hpp"
#include "platform/processors.hpp"

namespace vadero {
namespace {

TEST(ThreadCountTest, TakesDecimalCountsUpTo256AndNothingElse) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<unsigned> count;  // 0: one per usable processor
  };
  const Case cases[] = {
      {std::nullopt, 0u},
      {"", 0u},
      {"0", 0u},
      {"000", 0u},
      {"1", 1u},
      {"8", 8u},
      {"064", 64u},
      {"256", 256u},
      {"257", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"+4", std::nullopt},
      {"2x", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threadCountOf(c.value), c.count) << '"' << c.value.value_or("(unset)") << '"';
  }
}

TEST(ThreadCountTest, ZeroMeansOnePerUsableProcessorWithinTheLimit) {
  EXPECT_EQ(threadsToUse(0, 15), 15u);
  EXPECT_EQ(threadsToUse(0, 1), 1u);
  EXPECT_EQ(threadsToUse(0, 0), 1u);
  EXPECT_EQ(threadsToUse(0, 1024), 256u);
  EXPECT_EQ(threadsToUse(3, 15), 3u) << "a count given is used as it is";
  EXPECT_EQ(threadsToUse(64, 2), 64u);
}

TEST(ThreadCountTest, RefusalNamesTheVariableAndTheValue) {
  EXPECT_EQ(badThreadCountMessage("2x"),
            "Error: VADERO_THREADS must be a number from 0 to 256, not \"2x\".");
}

TEST(ProcessorQuotaTest, CpuMaxGivesProcessorsRoundedUp) {
  struct Case {
    std::string_view cpuMax;
    std::optional<unsigned> processors;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},    {"150000 100000\n", 2u},
      {"50000 100000", 1u},           {"400000 100000", 4u},      {"", std::nullopt},
      {"garbage", std::nullopt},      {"0 100000", std::nullopt}, {"100000 0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::processorsOfQuota(c.cpuMax), c.processors) << '"' << c.cpuMax << '"';
  }
}

}  // namespace
}  // namespace vadero
