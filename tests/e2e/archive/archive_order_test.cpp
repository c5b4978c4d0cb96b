// The order of the entries and the lines vadero prints for them: the directory listing's
// order, unsorted, each directory before its contents, bare names at every depth; what "r"
// adds; and the child counts of the table.

#include "tests/support/e2e.hpp"

#include <algorithm>

namespace vadero::test::e2e {
namespace {

struct OrderCase : NamedCase {
  const char* option;
  bool recurse;
  Verbosity verbosity;
};

class ArchiveOrderTest : public testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override {
    // Three files and a subdirectory with five children, one of them a directory with a
    // file: bare names are printed two levels down too. Made in an order that is neither
    // sorted nor sorted backwards, so that a file system listing in creation order (or
    // its reverse) still gives an unsorted listing.
    ASSERT_TRUE(plant(tree_.target(), {{"m.txt", std::string(12345, 'm')},
                                       {".dot", "a name beginning with a dot"},
                                       {"Zed", ""},
                                       {"sub/", ""},
                                       {"sub/q", "q"},
                                       {"sub/b", "bb"},
                                       {"sub/.e", ""},
                                       {"sub/inner/", ""},
                                       {"sub/k", "kkk"},
                                       {"sub/inner/leaf", "leaf"}}));
  }

  ScratchTree tree_;
};

// A sorting walk would pass in a directory that happens to be listed sorted.
testing::AssertionResult someListingIsUnsorted(const fs::path& root,
                                               std::initializer_list<const char*> directories) {
  for (const char* directory : directories) {
    const auto names = listNamesInListingOrder(root / directory);
    if (!names) {
      return testing::AssertionFailure() << "cannot list " << (root / directory);
    }
    if (!std::is_sorted(names->begin(), names->end()) &&
        !std::is_sorted(names->rbegin(), names->rend())) {
      return testing::AssertionSuccess();
    }
  }
  return testing::AssertionFailure()
         << "every directory of the fixture is listed in sorted order, so the test "
            "could not tell a sorting walk from one that follows the listing";
}

TEST_P(ArchiveOrderTest, EntriesFollowTheListingEachDirectoryBeforeItsContents) {
  const OrderCase& param = GetParam();
  // Only when vadero lists with readdir, not under a launcher (which lists by name), does
  // readdir's order tell a sorting walk from one that follows the listing.
  if (!launcherInUse()) {
    ASSERT_TRUE(someListingIsUnsorted(tree_.target(), {"", "sub"}));
  }
  const std::vector<TreeEntry> expected = packableEntries(tree_.target(), param.recurse);

  const ProcessResult run = pack({param.option, tree_.archive(), tree_.target()});

  ASSERT_TRUE(packedAsExpected(run, {.out = entryLines(expected, param.verbosity),
                                     .archive = tree_.archive(),
                                     .entries = expected}));
  const ArchiveListing listing = readArchive(tree_.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(pathsOf(treeOf(listing)), pathsOf(expected)) << "the table is not in packing order";
  EXPECT_EQ(run.out, entryLines(treeOf(listing), param.verbosity))
      << "the lines are not in the table's order";
  if (param.recurse) {
    EXPECT_EQ(listing.rootCount, 4U);
    const ArchiveEntry* sub = findEntry(listing, "sub");
    const ArchiveEntry* inner = findEntry(listing, "sub/inner");
    ASSERT_TRUE(sub != nullptr && inner != nullptr);
    EXPECT_EQ(sub->childCount, 5U);
    EXPECT_EQ(inner->childCount, 1U);
  } else {
    EXPECT_EQ(listing.rootCount, 3U) << "a subdirectory is counted without \"r\"";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ArchiveOrderTest,
    testing::Values(OrderCase{"Recursive", "-cr", true, Verbosity::normal},
                    OrderCase{"RecursiveVerbose", "-crv", true, Verbosity::verbose},
                    OrderCase{"RecursiveSilent", "-crs", true, Verbosity::silent},
                    OrderCase{"TopOnly", "-c", false, Verbosity::normal},
                    OrderCase{"TopOnlyVerbose", "-cv", false, Verbosity::verbose}),
    caseName);

}  // namespace
}  // namespace vadero::test::e2e
