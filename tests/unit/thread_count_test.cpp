/*
 * Checks how the number of threads is settled: a text value is parsed to a count, zero is turned
 * into the processors at hand, and the result for compressing is lowered to what open files and
 * address space allow. A processor quota read as text is checked too. The tests are tables of
 * plain function calls and share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "archive/packer.hpp"
#include "platform/processors.hpp"
#include "shell/threads.hpp"

namespace vadero {
namespace {

TEST(ThreadCountTest, TakesDecimalCountsUpTo256AndNothingElse) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<unsigned> count;  // 0: one per usable processor
  };
  // An empty result means refused, which differs from a count of 0. "064" is decimal 64, not octal
  // 52, and the twenty-digit value, too large for 64 bits, must be refused rather than wrap round
  // to a small count.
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
  // With no processor reported there is still one thread, and 1024 processors are capped at 256.
  EXPECT_EQ(threadsToUse(0, 0), 1u);
  EXPECT_EQ(threadsToUse(0, 1024), 256u);
  EXPECT_EQ(threadsToUse(3, 15), 3u) << "a count given is used as it is";
  EXPECT_EQ(threadsToUse(64, 2), 64u);
}

// Half of the open-file limit is what the walk leaves; one thread is the calling thread alone.
TEST(CompressingThreadsTest, AsManyAsTheLimitsServeAndOneWhereTheyCannotServeTwo) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    unsigned asked;
    std::size_t walkLeaves;
    std::optional<std::uint64_t> addressSpace;
    unsigned threads;
  };
  // An absent address space means no limit, while 0 means nothing is left, and even then one
  // thread remains. The memory rows fit one thread per 8 MiB, rounded down: 40 gives 5, 15 gives
  // 1, and 150 would give 18 but only 15 were asked for. In the last row descriptors alone would
  // allow 6 and memory 5, so 5 it is.
  const Case cases[] = {
      {"one asked", 1, 512, std::nullopt, 1},
      {"no tight limit", 64, 512, std::nullopt, 64},
      {"256 under 1,024 open files: a file for each", 256, 512, std::nullopt, 137},
      {"16 open files", 8, 8, std::nullopt, 1},
      {"24 open files", 64, 12, std::nullopt, 1},
      {"32 open files", 64, 16, std::nullopt, 2},
      {"64 open files", 64, 32, std::nullopt, 6},
      {"no descriptors left at all", 8, 0, std::nullopt, 1},
      {"150 MiB left", 15, 512, 150 * kMiB, 15},
      {"40 MiB left", 64, 512, 40 * kMiB, 5},
      {"16 MiB left", 8, 512, 16 * kMiB, 2},
      {"15 MiB left", 8, 512, 15 * kMiB, 1},
      {"nothing left", 8, 512, 0, 1},
      {"the tighter limit wins", 64, 32, 40 * kMiB, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compressingThreads(c.asked, c.walkLeaves, c.addressSpace), c.threads) << c.what;
  }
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
  // The text is quota, then period: 150000 / 100000 is 1.5 and becomes 2, 50000 / 100000 becomes
  // 1. "max", a zero on either side and unreadable text give no count.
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
