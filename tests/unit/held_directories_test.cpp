#include "platform/held_directories.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"
#include "tests/support/fixtures.hpp"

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
