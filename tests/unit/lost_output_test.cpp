#include <gtest/gtest.h>

#include <vector>

#include "shell/exit_status.hpp"
#include "shell/program.hpp"

namespace vadero {
namespace {

struct LostOutputCase {
  LostOutput lostOutput;
  int returned;
  int expected;
};

// vadero keeps a misuse or failure it returned; unvadero always ends with a
// failure once its output is lost.
TEST(LostOutputTest, StatusAfterTheOutputWasLost) {
  const std::vector<LostOutputCase> cases = {
      {LostOutput::FailsASuccess, kExitSuccess, kExitFailure},
      {LostOutput::FailsASuccess, kExitFailure, kExitFailure},
      {LostOutput::FailsASuccess, kExitMisuse, kExitMisuse},
      {LostOutput::Fails, kExitSuccess, kExitFailure},
      {LostOutput::Fails, kExitFailure, kExitFailure},
      {LostOutput::Fails, kExitMisuse, kExitFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusAfterLostOutput(c.lostOutput, c.returned), c.expected)
        << static_cast<int>(c.lostOutput) << " " << c.returned;
  }
}

}  // namespace
}  // namespace vadero
