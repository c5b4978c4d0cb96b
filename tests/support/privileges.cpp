#include "tests/support/privileges.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

namespace vadero::test {

std::string withoutRoot(const std::string& what) {
  if (geteuid() == 0) return "";
  return "needs root (" + what + "), and runs as user " + std::to_string(geteuid());
}

// The cases' own way: a private mount namespace, made so with a recursive remount of "/" (which
// fails where "/" is no mount point, as in a plain chroot), and a tmpfs mounted in it.
std::string withoutMountNamespace() {
  static const std::string missing = [] {
    if (std::string root = withoutRoot("to mount a tmpfs"); !root.empty()) return root;
    const ScratchDir scratch;
    const ProcessResult probe =
        runProcess({"unshare", "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "-o",
                    "size=1m", "vadero-probe", scratch.path().string()});
    if (probe.exitedWith(0)) return std::string();
    std::string why = probe.describe();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return "needs a mount namespace of its own with a tmpfs in it, which this machine does "
           "not give (" +
           why + ")";
  }();
  return missing;
}

bool privilegesRequired() {
  const char* required = std::getenv("VADERO_REQUIRE_PRIVILEGES");
  return required != nullptr && std::string_view(required) == "1";
}

}  // namespace vadero::test
