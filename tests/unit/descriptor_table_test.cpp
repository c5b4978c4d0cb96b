#include <dirent.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "tests/support/open_files_limit.hpp"

namespace vadero::platform {
namespace {

// The size of the process's table of descriptors, as Linux tells it.
std::size_t tableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  ADD_FAILURE() << "/proc/self/status tells no FDSize";
  return 0;
}

std::size_t openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot list /proc/self/fd";
    return 0;
  }
  std::size_t count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(ReserveDescriptorsTest, GrowsTheTableWithinTheLimitAndLeavesNothingOpen) {
  enum class Limit { Hard, FourTimesTheTable, NoneFree };
  struct Case {
    const char* name;
    std::size_t times;       // `more` is this many times the table's size before
    Limit limit;             // the soft limit during the call
    std::size_t leastAfter;  // the table holds at least this many times its size before
  };
  const Case cases[] = {
      {"room beyond the table", 4, Limit::Hard, 4},
      {"a limit below what is asked", 16, Limit::FourTimesTheTable, 4},
      {"no descriptor free", 4, Limit::NoneFree, 1},
      {"nothing asked", 0, Limit::Hard, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = tableSize();
    const std::size_t open = openDescriptors() - 1;  // the listing's own is closed again
    std::optional<rlim_t> soft;
    if (c.limit == Limit::FourTimesTheTable) soft = 4 * before;
    if (c.limit == Limit::NoneFree) soft = open;
    {
      // The hard limit where none is set, so that the case does not depend on the soft one.
      const test::OpenFilesLimit limit(soft.value_or(test::OpenFilesLimit::hard()));
      reserveDescriptors(c.times * before);
    }
    const std::size_t after = tableSize();
    EXPECT_GE(after, c.leastAfter * before);
    if (c.leastAfter == 1) {
      EXPECT_EQ(after, before);
    }
    if (c.limit == Limit::FourTimesTheTable) {
      EXPECT_LT(after, 2 * *soft);  // not past the limit
    }
    EXPECT_EQ(openDescriptors() - 1, open);
  }
}

}  // namespace
}  // namespace vadero::platform
