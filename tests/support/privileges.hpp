// What some cases need of the machine beyond a plain user's rights: root (to run a program as
// nobody, to give files away, to be refused by permission bits that root passes, to make a
// device), or a mount namespace of their own with a tmpfs in it (a small file system to fill).
// Where they cannot have it they say why and are skipped; with VADERO_REQUIRE_PRIVILEGES=1 in
// the environment, as CI sets it, they fail instead, so that a machine meant to run them all
// cannot skip one unseen.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vadero::test {

// Why a case that needs root, for `what`, cannot run here; empty when it can.
std::string withoutRoot(const std::string& what);
// Why a case that needs a mount namespace of its own with a tmpfs mounted in it cannot run
// here; empty when it can. Tried once, by mounting one.
std::string withoutMountNamespace();
// Whether VADERO_REQUIRE_PRIVILEGES=1 turns these skips into failures.
bool privilegesRequired();

// The case ends here, skipped or failed, when `missing` (one of the above) says why it cannot run.
#define VADERO_NEEDS(missing)                                                            \
  do {                                                                                   \
    const std::string vaderoMissing = (missing);                                         \
    if (!vaderoMissing.empty()) {                                                        \
      if (::vadero::test::privilegesRequired()) {                                        \
        FAIL() << vaderoMissing << ", and VADERO_REQUIRE_PRIVILEGES=1 forbids the skip"; \
      }                                                                                  \
      GTEST_SKIP() << vaderoMissing;                                                     \
    }                                                                                    \
  } while (false)

#define VADERO_NEEDS_ROOT(what) VADERO_NEEDS(::vadero::test::withoutRoot(what))
#define VADERO_NEEDS_MOUNT_NAMESPACE() VADERO_NEEDS(::vadero::test::withoutMountNamespace())

}  // namespace vadero::test
