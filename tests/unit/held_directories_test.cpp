#include "archive/held_directories.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/memory_file_system.hpp"

namespace vadero::platform {
namespace {

namespace fs = std::filesystem;
using test::NamedCase;

// The descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A chain of directories "d" made below a scratch directory through the held directories,
// with the identity of each level.
class Chain {
 public:
  explicit Chain(std::size_t budget) : held_(openRoot(), budget) {}

  HeldDirectories& held() { return held_; }
  const fs::path& root() const { return scratch_.path(); }
  const std::vector<FileId>& ids() const { return ids_; }

  // Enters one level more, made when it is new.
  testing::AssertionResult descend() {
    const std::size_t level = held_.depth();
    const Directory* parent = held_.deepest();
    if (parent == nullptr) return testing::AssertionFailure() << "the deepest level is lost";
    auto made = parent->makeDirectory("d");
    auto opened =
        made ? parent->openChild("d", false) : Result<std::unique_ptr<Directory>>(made.error());
    if (!opened) return testing::AssertionFailure() << "level " << level << " not made";
    if (level == ids_.size()) ids_.push_back(opened.value()->id());
    if (opened.value()->id() != ids_[level]) {
      return testing::AssertionFailure() << "level " << level << " is another directory";
    }
    held_.enter("d", std::move(opened.value()));
    return testing::AssertionSuccess();
  }

  // Whether going back up to `depth` levels finds the directory that was made there.
  testing::AssertionResult climbTo(std::size_t depth) {
    held_.leaveTo(depth);
    const Directory* found = held_.deepest();
    if (found == nullptr) return testing::AssertionFailure() << "level " << depth << " lost";
    if (depth > 0 && found->id() != ids_[depth - 1]) {
      return testing::AssertionFailure() << "level " << depth << " is another directory";
    }
    return testing::AssertionSuccess();
  }

  // The path of the directory `depth` levels down.
  fs::path pathAt(std::size_t depth) const {
    fs::path path = root();
    for (std::size_t level = 0; level < depth; ++level) path /= "d";
    return path;
  }

 private:
  std::unique_ptr<Directory> openRoot() {
    auto root = openOrCreateDirectory(scratch_.path());
    if (!root) std::abort();  // the scratch directory was just made
    return std::move(root.value());
  }

  test::ScratchDir scratch_;
  HeldDirectories held_;
  std::vector<FileId> ids_;
};

struct BudgetCase : NamedCase {
  std::size_t budget;
  std::size_t depth;
};

class HeldDirectoriesBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(HeldDirectoriesBudgetTest, EveryLevelIsFoundAgainWithinTheBudget) {
  const BudgetCase& c = GetParam();
  Chain chain(c.budget);
  // The root is open now; nothing else is opened but by the held directories.
  const std::size_t most = openDescriptors() + c.budget;
  for (std::size_t level = 0; level < c.depth; ++level) {
    ASSERT_TRUE(chain.descend());
    ASSERT_LE(openDescriptors(), most) << "at depth " << level + 1;
  }
  // Up one level at a time, as a file after each subdirectory needs it, then down and up
  // again part of the way.
  for (std::size_t depth = c.depth; depth-- > 0;) {
    ASSERT_TRUE(chain.climbTo(depth));
    ASSERT_LE(openDescriptors(), most) << "at depth " << depth;
  }
  for (const std::size_t depth : {c.depth, c.depth / 3, c.depth / 2}) {
    while (chain.held().depth() < depth) ASSERT_TRUE(chain.descend());
    ASSERT_TRUE(chain.climbTo(depth / 4));
    ASSERT_LE(openDescriptors(), most) << "back at depth " << depth / 4;
  }
  if (c.budget > c.depth) {
    EXPECT_EQ(chain.held().reopened(), 0u) << "all of it fits";
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, HeldDirectoriesBudgetTest,
                         testing::Values(BudgetCase{{"Two"}, 2, 150}, BudgetCase{{"Three"}, 3, 150},
                                         BudgetCase{{"Eight"}, 8, 600},
                                         BudgetCase{{"TheWholeChain"}, 700, 600},
                                         BudgetCase{{"TwoHundred"}, 200, 3000}),
                         test::caseName);

TEST(HeldDirectoriesTest, ClimbingReopensFromTheNearestHeldLevel) {
  constexpr std::size_t depth = 4000;
  Chain chain(200);
  for (std::size_t level = 0; level < depth; ++level) ASSERT_TRUE(chain.descend());
  for (std::size_t level = depth; level-- > 0;) ASSERT_TRUE(chain.climbTo(level));
  // Opened again from the top each time, the levels would be opened again about
  // depth * depth / (2 * 200) = 40,000 times; from the nearest level held, each a few times.
  EXPECT_LE(chain.held().reopened(), 3 * depth);
}

// In memory, where a chain this deep costs nothing to make.
TEST(HeldDirectoriesTest, ClimbingALevelAtATimeOpensEachLevelOnce) {
  constexpr std::size_t depth = 4000, budget = 200;
  test::MemoryFileSystem fs;
  fs.addChain("d", depth);
  HeldDirectories held(fs.root(), budget);
  std::vector<FileId> ids;
  for (std::size_t level = 0; level < depth; ++level) {
    auto opened = held.deepest()->openChild("d", false);
    ASSERT_TRUE(opened);
    ids.push_back(opened.value()->id());
    held.enter("d", std::move(opened.value()));
  }
  const std::size_t opensDown = fs.opens();
  for (std::size_t level = depth; level-- > 1;) {
    held.leaveTo(level);
    const Directory* found = held.deepest();
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->id(), ids[level - 1]) << "at depth " << level;
  }
  // Each level let go is opened again once, as ".." of the one below it.
  EXPECT_EQ(held.reopened(), fs.opens() - opensDown);
  EXPECT_LE(held.reopened(), depth - budget / 2);
}

struct WayUpCase : NamedCase {
  // Moves what lies at `level`, the level climbed from, and at `parent`, the level above it,
  // with `away` a directory outside the tree; says whether `parent` is still the level the
  // path recorded.
  std::function<bool(const fs::path& level, const fs::path& parent, const fs::path& away)> change;
};

class HeldDirectoriesWayUpTest : public testing::TestWithParam<WayUpCase> {};

// Only the deepest level is held: going up one level, ".." of it is tried first. When that is
// not the level recorded above, the level is opened again from the top, by name, and taken
// only if it is the very directory it was: what ".." leads to is never used, and what is made
// after the climb lands in the level recorded, or nowhere.
TEST_P(HeldDirectoriesWayUpTest, TakesNoDotDotButTheRecordedParent) {
  constexpr std::size_t depth = 10;
  Chain chain(2);
  for (std::size_t level = 0; level < depth; ++level) ASSERT_TRUE(chain.descend());
  const test::ScratchDir away;
  const bool parentStays =
      GetParam().change(chain.pathAt(depth), chain.pathAt(depth - 1), away.path());

  chain.held().leaveTo(depth - 1);
  const Directory* up = chain.held().deepest();
  if (parentStays) {
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->id(), chain.ids()[depth - 2]);
    ASSERT_TRUE(up->makeDirectory("made"));
    for (std::size_t level = depth - 1; level-- > 0;) ASSERT_TRUE(chain.climbTo(level));
  } else {
    EXPECT_EQ(up, nullptr);
    EXPECT_EQ(chain.held().depth(), depth - 2);
  }
  std::vector<fs::path> made;
  for (const fs::path& tree : {chain.root(), away.path()}) {
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (entry.path().filename() == "made") made.push_back(entry.path());
    }
  }
  EXPECT_EQ(made, parentStays ? std::vector<fs::path>{chain.pathAt(depth - 1) / "made"}
                              : std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HeldDirectoriesWayUpTest,
    testing::Values(
        WayUpCase{{"TheLevelMovedOutOfTheTree"},
                  [](const fs::path& level, const fs::path&, const fs::path& away) {
                    fs::create_directory(away / "dir");
                    fs::rename(level, away / "dir" / "d");
                    fs::create_directory(level);
                    return true;
                  }},
        WayUpCase{{"TheLevelMovedIntoAnotherDirectory"},
                  [](const fs::path& level, const fs::path& parent, const fs::path& away) {
                    fs::create_directory(away / "dir");
                    fs::create_directory(parent / "other");
                    fs::rename(level, parent / "other" / "d");
                    return true;
                  }},
        WayUpCase{{"ItsParentReplacedByAnotherDirectory"},
                  [](const fs::path& level, const fs::path& parent, const fs::path& away) {
                    // The parent goes out of the tree; a new one takes its name, and the level
                    // moves into the new one.
                    fs::rename(parent, away / "dir");
                    fs::create_directory(parent);
                    fs::rename(away / "dir" / "d", level);
                    return false;
                  }}),
    test::caseName);

TEST(HeldDirectoriesTest, ALevelIsNotLookedUpAgainByNameFromAbove) {
  constexpr std::size_t depth = 100;
  Chain chain(16);
  for (std::size_t level = 0; level < depth; ++level) ASSERT_TRUE(chain.descend());
  // The topmost level, always held, moves: what lies below is still reached through it.
  fs::rename(chain.root() / "d", chain.root() / "moved");
  for (std::size_t level = depth; level-- > 0;) ASSERT_TRUE(chain.climbTo(level));
}

struct ReplacementCase : NamedCase {
  // Puts something else where the directory `level` was, moved to `moved`.
  std::function<testing::AssertionResult(const fs::path& level, const fs::path& moved)> replace;
};

class HeldDirectoriesReplacedTest : public testing::TestWithParam<ReplacementCase> {};

TEST_P(HeldDirectoriesReplacedTest, IsNotTakenForTheLevelItReplaced) {
  constexpr std::size_t depth = 100;
  Chain chain(16);
  for (std::size_t level = 0; level < depth; ++level) ASSERT_TRUE(chain.descend());
  chain.held().leaveTo(50);
  // Level 49, far above the bottom and odd, was let go; 48 is held.
  const fs::path level49 = chain.pathAt(50);
  fs::rename(level49, chain.pathAt(49) / "moved");
  ASSERT_TRUE(GetParam().replace(level49, chain.pathAt(49) / "moved"));

  EXPECT_EQ(chain.held().deepest(), nullptr);
  EXPECT_EQ(chain.held().depth(), 49u);
  EXPECT_TRUE(chain.climbTo(49)) << "the levels above are still there";
  EXPECT_TRUE(chain.climbTo(10));
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, HeldDirectoriesReplacedTest,
    testing::Values(ReplacementCase{{"ByAnotherDirectory"},
                                    [](const fs::path& level, const fs::path&) {
                                      return test::makeDirectory(level);
                                    }},
                    ReplacementCase{{"ByALinkToItself"},
                                    [](const fs::path& level, const fs::path& moved) {
                                      return test::makeSymlink(moved, level);
                                    }},
                    ReplacementCase{{"ByAFile"},
                                    [](const fs::path& level, const fs::path&) {
                                      return test::writeFile(level, "a file");
                                    }},
                    ReplacementCase{{"ByNothing"},
                                    [](const fs::path&, const fs::path&) {
                                      return testing::AssertionSuccess();
                                    }}),
    test::caseName);

// A level's handle shared, as a file found there holds it until the file is looked at, stays
// open and names what is in that very directory after the walk let the level go, and closes
// with its last holder.
TEST(HeldDirectoriesSharedTest, AHandleSharedOutlivesItsLevel) {
  Chain chain(4);
  ASSERT_TRUE(chain.descend());
  ASSERT_TRUE(test::writeFile(chain.pathAt(1) / "file", "contents"));
  std::shared_ptr<const Directory> shared = chain.held().shareDeepest();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->id(), chain.ids()[0]);
  chain.held().leaveTo(0);

  auto found = shared->lookUp("file");
  const std::size_t held = openDescriptors();
  shared.reset();

  ASSERT_TRUE(found);
  EXPECT_EQ(found->size, 8u);
  EXPECT_EQ(openDescriptors(), held - 1);
}

}  // namespace
}  // namespace vadero::platform
