#include "platform/posix/shared_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

namespace vadero::platform::posix {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;

// The same rule serves a link to be followed and a file to be replaced: `owner`
// owns the link or the file.
struct SharedCase {
  const char* label;
  uid_t caller;
  uid_t owner;
  mode_t directoryMode;
  uid_t directoryOwner;
  bool trusted;

  friend void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.label; }
};

class SharedDirectoryTest : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedDirectoryTest, TrustsOnlyWhatLinuxWouldWithProtectedLinksAndFiles) {
  const SharedCase& c = GetParam();
  EXPECT_EQ(mayTrust(c.caller, c.owner, c.directoryMode, c.directoryOwner), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SharedDirectoryTest,
    testing::Values(
        // A shared directory like /tmp: sticky and writable by anyone.
        SharedCase{"OthersInTmp", kRoot, kAlice, S_IFDIR | 01777, kRoot, false},
        SharedCase{"OthersInTmpNotRoot", kBob, kAlice, S_IFDIR | 01777, kRoot, false},
        SharedCase{"OwnInTmp", kAlice, kAlice, S_IFDIR | 01777, kRoot, true},
        SharedCase{"DirectoryOwnersInTmp", kAlice, kRoot, S_IFDIR | 01777, kRoot, true},
        SharedCase{"OfTheOwnerOfASharedDirectory", kRoot, kAlice, S_IFDIR | 01777, kAlice, true},
        // Sticky and world-writable both, or the directory is not one where anyone may plant.
        SharedCase{"WorldWritableNotSticky", kRoot, kAlice, S_IFDIR | 0777, kRoot, true},
        SharedCase{"StickyNotWorldWritable", kRoot, kAlice, S_IFDIR | 01775, kRoot, true},
        SharedCase{"OrdinaryDirectory", kRoot, kAlice, S_IFDIR | 0755, kAlice, true},
        SharedCase{"OthersInOrdinaryDirectory", kRoot, kAlice, S_IFDIR | 0755, kBob, true}),
    [](const testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vadero::platform::posix
