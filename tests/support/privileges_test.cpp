#include "tests/support/privileges.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

namespace vadero::test {
namespace {

// This very test program, run as nobody on one case that needs root: the case is skipped
// with what it needs, or fails where VADERO_REQUIRE_PRIVILEGES=1 forbids the skip.
TEST(Privileges, ACaseWithoutRootIsSkippedSayingWhyOrFailsWhereRequired) {
  VADERO_NEEDS_ROOT("to run this test program as nobody");
  ASSERT_TRUE(setprivAvailable());
  ScratchDir scratch;
  ASSERT_TRUE(scratch.giveToNobody());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> command = {self,
                                            "--gtest_filter=ScratchDir.GivesTheWholeTreeToNobody"};
  struct Case {
    const char* required;
    int status;
    const char* said;
  };
  for (const Case& c : {Case{"0", 0, "[  SKIPPED ]"}, Case{"1", 1, "[  FAILED  ]"}}) {
    const ProcessResult run =
        runProcess(command, {.workingDirectory = scratch.path(),
                             .environment = {{"VADERO_REQUIRE_PRIVILEGES", c.required}},
                             .asNobody = true});
    EXPECT_TRUE(run.exitedWith(c.status)) << c.required << "\n" << run.out;
    EXPECT_NE(run.out.find("needs root (to give files away), and runs as user 65534"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace vadero::test
