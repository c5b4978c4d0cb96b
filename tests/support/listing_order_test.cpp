#include "tests/support/listing_order.hpp"

#include "tests/support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vadero::test {
namespace {

// Sets or clears VADERO_LAUNCHER until it goes, then puts back what was there.
class LauncherScope {
 public:
  explicit LauncherScope(const char* launcher) {
    if (const char* old = std::getenv("VADERO_LAUNCHER")) {
      previous_ = old;
    }
    set(launcher);
  }
  LauncherScope(const LauncherScope&) = delete;
  LauncherScope& operator=(const LauncherScope&) = delete;
  ~LauncherScope() { set(previous_ ? previous_->c_str() : nullptr); }

 private:
  static void set(const char* value) {
    if (value != nullptr) {
      setenv("VADERO_LAUNCHER", value, 1);
    } else {
      unsetenv("VADERO_LAUNCHER");
    }
  }

  std::optional<std::string> previous_;
};

std::vector<std::string> sortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return listedBeforeByName(a, b); });
  return names;
}

TEST(ListedBeforeByName, IgnoresLetterCaseThenOrdersByTheBytes) {
  // Each list in the order expected; byte order would differ in each.
  const std::vector<std::vector<std::string>> orders = {
      {".dot", "m.txt", "sub", "Zed"},
      {"a", "a-b", "a.txt", "aB", "a_b"},  // '_' sorts after every letter once case is ignored
      {"B", "b", "Ba", "bA", "ba"},        // equal but for case: by the bytes
      {"x", "X1", "x2"},
  };
  for (const std::vector<std::string>& order : orders) {
    std::vector<std::string> shuffled(order.rbegin(), order.rend());
    std::rotate(shuffled.begin(), shuffled.begin() + 1, shuffled.end());
    EXPECT_EQ(sortedNames(shuffled), order);
  }
  EXPECT_FALSE(listedBeforeByName("same", "same"));
}

TEST(SortedByName, KeepsEachDirectoryBeforeItsContents) {
  const auto file = [](const char* path) { return fileEntry(path, path); };
  // As a listing might give them: pre-order, siblings unsorted.
  const std::vector<TreeEntry> listed = {file("Zed"),   directoryEntry("sub"), file("sub/b"),
                                         file("a-b"),   directoryEntry("a"),   file("a/x"),
                                         file("sub/.e")};

  // A plain sort of the paths would put "a-b" between "a" and "a/x".
  EXPECT_EQ(pathsOf(sortedByName(listed)),
            (std::vector<std::string>{"a", "a/x", "a-b", "sub", "sub/.e", "sub/b", "Zed"}));
}

// b and z made before a, so that readdir's order is unlikely to be sorted on any file system;
// the test does not depend on it.
class PackingOrder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant(scratch_.path(), {{"b/", ""},
                                        {"b/inner.txt", "inner"},
                                        {"Z.txt", "zed"},
                                        {"a.txt", "alpha"},
                                        {"b/x.pak", "named like the archive"}}));
  }

  ScratchDir scratch_;
};

TEST_F(PackingOrder, IsTheListingsOwnWhenVaderoRunsHere) {
  const LauncherScope noLauncher(nullptr);
  const DiskTree disk = readDiskTree(scratch_.path());
  ASSERT_TRUE(disk.ok()) << disk.error;

  EXPECT_EQ(namesInPackingOrder(scratch_.path()), listNamesInListingOrder(scratch_.path()));
  EXPECT_EQ(packableEntries(scratch_.path(), true), disk.entries);
  EXPECT_EQ(inPackingOrder(disk.entries), disk.entries);
}

TEST_F(PackingOrder, IsByNameUnderALauncher) {
  const LauncherScope launcher("wine64");

  EXPECT_EQ(namesInPackingOrder(scratch_.path()),
            (std::vector<std::string>{"a.txt", "b", "Z.txt"}));
  EXPECT_EQ(pathsOf(packableEntries(scratch_.path(), true)),
            (std::vector<std::string>{"a.txt", "b", "b/inner.txt", "b/x.pak", "Z.txt"}));
}

TEST_F(PackingOrder, PackableEntriesLeaveOutWhatIsAsked) {
  const LauncherScope launcher("wine64");

  EXPECT_EQ(packableEntries(scratch_.path(), false),
            (std::vector<TreeEntry>{fileEntry("a.txt", "alpha"), fileEntry("Z.txt", "zed")}));
  EXPECT_EQ(pathsOf(packableEntries(scratch_.path(), true, {"b/x.pak", "Z.txt"})),
            (std::vector<std::string>{"a.txt", "b", "b/inner.txt"}));
  EXPECT_EQ(pathsOf(packableEntries(scratch_.path(), true, {"b"})),
            (std::vector<std::string>{"a.txt", "Z.txt"}));
}

TEST_F(PackingOrder, OutputJoinsTheLinesOfEachEntryMet) {
  const LauncherScope launcher("wine64");
  std::string output;

  // Nothing below "b" is given, so the walk does not go into it.
  ASSERT_TRUE(outputInPackingOrder(
      scratch_.path(), {{"Z.txt", "F Z.txt\n"}, {"a.txt", "F a.txt\nmore\n"}, {"b", ""}}, output));
  EXPECT_EQ(output, "F a.txt\nmore\nF Z.txt\n");

  ASSERT_TRUE(outputInPackingOrder(
      scratch_.path(),
      {{"Z.txt", "z\n"}, {"a.txt", "a\n"}, {"b", "b\n"}, {"b/inner.txt", "i\n"}, {"b/x.pak", ""}},
      output));
  EXPECT_EQ(output, "a\nb\ni\nz\n");
}

TEST_F(PackingOrder, OutputFailsForAnEntryWithoutLinesOrLinesWithoutAnEntry) {
  std::string output;

  const auto unexpected = outputInPackingOrder(scratch_.path(), {{"a.txt", ""}, {"b", ""}}, output);
  EXPECT_FALSE(unexpected);
  EXPECT_NE(std::string(unexpected.message()).find("\"Z.txt\""), std::string::npos)
      << unexpected.message();

  const auto missing = outputInPackingOrder(
      scratch_.path(), {{"a.txt", ""}, {"b", ""}, {"Z.txt", ""}, {"gone", ""}}, output);
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("\"gone\""), std::string::npos)
      << missing.message();
}

}  // namespace
}  // namespace vadero::test
