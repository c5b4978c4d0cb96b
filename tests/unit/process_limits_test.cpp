/*
 * Checks how many threads are granted when address space is limited: the number asked for, but no
 * more than fit in half of the space left.
 */
#include "platform/process_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vadero::platform {
namespace {

TEST(ThreadsWithinAddressSpaceTest, AsManyAsFitInHalfOfWhatIsLeft) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    unsigned asked;
    std::optional<std::uint64_t> addressSpace;
    std::uint64_t perThread;
    unsigned threads;
  };
  // Half of 40 MiB holds five threads of 4 MiB; one byte less leaves 20 MiB - 1 and only four fit.
  // Zero is a possible answer even when threads were asked for.
  const Case cases[] = {
      {"not limited", 64, std::nullopt, 4 * kMiB, 64},
      {"room for more than asked", 8, 1024 * kMiB, 4 * kMiB, 8},
      {"half of 40 MiB at 4 MiB a thread", 64, 40 * kMiB, 4 * kMiB, 5},
      {"a byte short of the next thread", 64, 40 * kMiB - 1, 4 * kMiB, 4},
      {"not even one", 8, 4 * kMiB, 4 * kMiB + 1, 0},
      {"nothing left", 8, 0, 4 * kMiB, 0},
      {"more than an unsigned counts", 16, UINT64_MAX, 1, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threadsWithinAddressSpace(c.asked, c.addressSpace, c.perThread), c.threads) << c.what;
  }
}

}  // namespace
}  // namespace vadero::platform
