/*
 * Tests paths that are built one level at a time with child() and read back as text with slashes
 * between the names. A path must stay whole after the handles above it are gone, and a very deep
 * one must be let go without trouble.
 */
#include "archive/shared_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadero {
namespace {

TEST(SharedPath, JoinsTheNamesFromTheRootDownWithOneMoreBelowThem) {
  const SharedPath root;
  const SharedPath a = root.child("a");
  const SharedPath ab = a.child("bc");
  struct Case {
    const SharedPath& path;
    std::string last;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {root, "", ""},  {root, "f", "f"}, {a, "", "a"},
      {a, "f", "a/f"}, {ab, "", "a/bc"}, {ab, "file", "a/bc/file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path.text(c.last), c.expected) << c.expected;
    EXPECT_EQ(c.path.text().size(), c.path.size()) << c.expected;
  }
}

TEST(SharedPath, ABranchKeepsItsDirectoryWhenTheOtherBranchesGo) {
  SharedPath kept;
  {
    const SharedPath top = SharedPath().child("top");
    kept = top.child("left").child("deep");
    (void)top.child("right").child("gone");
  }
  EXPECT_EQ(kept.text("f"), "top/left/deep/f");
}

// A chain as deep as a long table's is let go without a frame per level on the stack.
TEST(SharedPath, AChainOfAMillionLevelsIsLetGo) {
  SharedPath path;
  for (int level = 0; level < 1'000'000; ++level) path = path.child("d");
  // A million names of one byte plus the 999,999 slashes between them; the root adds neither a
  // name nor a slash.
  EXPECT_EQ(path.size(), 2 * 1'000'000 - 1);
  path = SharedPath();
  EXPECT_EQ(path.text(), "");
}

}  // namespace
}  // namespace vadero
