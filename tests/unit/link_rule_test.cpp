/*
 * Runs mayFollowLink over plain numbers, so no files, accounts or root rights are needed. The
 * table fixes one rule: a link is refused only in a directory both sticky and world-writable, and
 * there only when its owner is neither the follower nor the owner of the directory.
 */
#include "platform/posix/link_rule.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

namespace vadero::platform::posix {
namespace {

// Root as the follower gets no exemption: it is refused another user's link in a shared directory
// just as kBob is.
constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;

struct LinkCase {
  const char* label;
  uid_t follower;
  uid_t linkOwner;
  // File type and permission bits together, as in st_mode; 01777 is the sticky bit 01000 with
  // 0777.
  mode_t directoryMode;
  uid_t directoryOwner;
  bool followed;

  // GoogleTest finds this by argument-dependent lookup and shows the label instead of raw bytes.
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }
};

class LinkRuleTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkRuleTest, FollowsOnlyWhereLinuxWouldWithProtectedLinks) {
  const LinkCase& c = GetParam();
  EXPECT_EQ(mayFollowLink(c.follower, c.linkOwner, c.directoryMode, c.directoryOwner), c.followed);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkRuleTest,
    testing::Values(
        // A shared directory like /tmp: sticky and writable by anyone.
        LinkCase{"OthersLinkInTmp", kRoot, kAlice, S_IFDIR | 01777, kRoot, false},
        LinkCase{"OthersLinkInTmpNotRoot", kBob, kAlice, S_IFDIR | 01777, kRoot, false},
        LinkCase{"OwnLinkInTmp", kAlice, kAlice, S_IFDIR | 01777, kRoot, true},
        LinkCase{"DirectoryOwnersLinkInTmp", kAlice, kRoot, S_IFDIR | 01777, kRoot, true},
        LinkCase{"LinkOfTheOwnerOfASharedDirectory", kRoot, kAlice, S_IFDIR | 01777, kAlice, true},
        // Sticky and world-writable both, or the directory is not one where anyone may plant.
        LinkCase{"WorldWritableNotSticky", kRoot, kAlice, S_IFDIR | 0777, kRoot, true},
        LinkCase{"StickyNotWorldWritable", kRoot, kAlice, S_IFDIR | 01775, kRoot, true},
        LinkCase{"OrdinaryDirectory", kRoot, kAlice, S_IFDIR | 0755, kAlice, true},
        LinkCase{"OthersLinkInOrdinaryDirectory", kRoot, kAlice, S_IFDIR | 0755, kBob, true}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vadero::platform::posix
