/*
 * Tests the helpers that read and compare trees, partly on real directories in a scratch directory
 * and partly on lists built by hand. The disk tests compare what readDiskTree found through
 * sameEntries, and use parentsPrecedeChildren for the order that sameEntries ignores. Failure
 * messages and printed entries are checked too, because they have to name the path concerned.
 */
#include "tests/support/tree.hpp"

#include "tests/support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vadero::test {
namespace {

// What readDiskTree gives with keepContents off: size and crc are filled in, but contents is
// absent. The values are positional, so they must follow the order of TreeEntry's fields.
TreeEntry fileEntryWithoutContents(std::string path, std::string_view contents) {
  return {std::move(path), false, contents.size(), crcOf(contents), std::nullopt};
}

// a ("hello"), d/, d/b ("seven!!"), d/e/ (empty)
class DiskTreeTest : public testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs on a half-built tree.
  // Each directory must be made before what goes into it.
  void SetUp() override {
    ASSERT_TRUE(writeFile(scratch_ / "a", "hello"));
    ASSERT_EQ(mkdir((scratch_ / "d").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(scratch_ / "d" / "b", "seven!!"));
    ASSERT_EQ(mkdir((scratch_ / "d" / "e").c_str(), 0755), 0);
  }

  ScratchDir scratch_;
};

TEST_F(DiskTreeTest, ReadsWhatTheOptionsAskFor) {
  const struct {
    std::string what;
    DiskTreeOptions options;
    std::vector<TreeEntry> expected;
  } cases[] = {
      {"everything",
       {},
       {fileEntry("a", "hello"), directoryEntry("d"), fileEntry("d/b", "seven!!"),
        directoryEntry("d/e")}},
      {"without recursing", {.recurse = false}, {fileEntry("a", "hello"), directoryEntry("d")}},
      {"without contents",
       {.keepContents = false},
       {fileEntryWithoutContents("a", "hello"), directoryEntry("d"),
        fileEntryWithoutContents("d/b", "seven!!"), directoryEntry("d/e")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DiskTree tree = readDiskTree(scratch_.path(), c.options);
    // Has to come first: after an error the entries are only those found before it, and comparing
    // them would hide the cause.
    ASSERT_TRUE(tree.ok()) << tree.error;
    EXPECT_TRUE(sameEntries(tree.entries, c.expected));
    EXPECT_TRUE(parentsPrecedeChildren(tree.entries));
  }
}

TEST_F(DiskTreeTest, RefusesASymbolicLink) {
  // The target is taken relative to d, which holds no "a", so the link dangles. That makes no
  // difference, as the walk looks at the link itself and classes it as neither file nor directory.
  ASSERT_EQ(symlink("a", (scratch_ / "d" / "link").c_str()), 0);
  const DiskTree tree = readDiskTree(scratch_.path());
  EXPECT_FALSE(tree.ok());
  EXPECT_NE(tree.error.find("d/link"), std::string::npos) << tree.error;
}

TEST(DiskTree, FailsOnAMissingRoot) {
  ScratchDir scratch;
  EXPECT_FALSE(readDiskTree(scratch / "missing").ok());
}

TEST(DiskTree, ReadsAFileLargerThanItsBuffer) {
  ScratchDir scratch;
  // Three full buffers of 1 MiB and 5 bytes more, 3145733 in all, so at least four reads must be
  // joined into one size and one crc.
  const std::string contents = PseudoRandomBytes(3).next((3 << 20) + 5);
  ASSERT_TRUE(writeFile(scratch / "big", contents));
  const DiskTree tree = readDiskTree(scratch.path(), {.keepContents = false});
  ASSERT_TRUE(tree.ok()) << tree.error;
  EXPECT_TRUE(sameEntries(tree.entries, {fileEntryWithoutContents("big", contents)}));
}

TEST(DiskTree, ReadsATreeDeeperThanPathMax) {
  // Linux limits a path passed to a system call to 4096 bytes, which this depth goes well beyond.
  constexpr std::size_t depth = 5000;
  ScratchDir scratch;
  ASSERT_TRUE(makeNestedDirs(scratch.path(), depth));
  const DiskTree tree = readDiskTree(scratch.path());
  ASSERT_TRUE(tree.ok()) << tree.error;
  ASSERT_EQ(tree.entries.size(), depth);
  // 5000 names of one character and 4999 slashes make 9999. The last entry is the deepest one
  // because each directory is listed before its contents.
  EXPECT_EQ(tree.entries.back().path.size(), 2 * depth - 1);
  EXPECT_TRUE(parentsPrecedeChildren(tree.entries));
}

TEST(SameEntries, IgnoresOrderButNotDifferences) {
  const std::vector<TreeEntry> reference{directoryEntry("d"), fileEntry("d/b", "seven!!"),
                                         fileEntry("a", "hello")};
  const struct {
    std::string what;
    std::vector<TreeEntry> actual;
    bool same;
    // Includes the label and its padding exactly as sameEntries writes them, so a change of
    // spacing there has to be made here too.
    std::string mentioned;  // in the failure message
  } cases[] = {
      {"the same in another order",
       {fileEntry("a", "hello"), fileEntry("d/b", "seven!!"), directoryEntry("d")},
       true,
       ""},
      {"one missing", {directoryEntry("d"), fileEntry("a", "hello")}, false, "missing:    \"d/b\""},
      {"one more",
       {directoryEntry("d"), fileEntry("d/b", "seven!!"), fileEntry("a", "hello"),
        fileEntry("c", "")},
       false,
       "unexpected: \"c\""},
      {"other contents",
       {directoryEntry("d"), fileEntry("d/b", "seven!?"), fileEntry("a", "hello")},
       false,
       "different:  \"d/b\""},
      {"a file for a directory",
       {fileEntry("d", ""), fileEntry("d/b", "seven!!"), fileEntry("a", "hello")},
       false,
       "different:  \"d\""},
      {"contents dropped",
       {directoryEntry("d"), fileEntry("d/b", "seven!!"), fileEntryWithoutContents("a", "hello")},
       false,
       "different:  \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The order of the arguments matters: swapped, "missing" and "unexpected" would trade places.
    const testing::AssertionResult result = sameEntries(c.actual, reference);
    EXPECT_EQ(static_cast<bool>(result), c.same);
    EXPECT_NE(std::string(result.message()).find(c.mentioned), std::string::npos)
        << result.message();
  }
}

// In the first list d/e/f needs d/e, which in turn needs d, while g lies at the root and needs
// nothing.
TEST(ParentsPrecedeChildren, WantsEachDirectoryBeforeWhatItHolds) {
  const struct {
    std::string what;
    std::vector<TreeEntry> entries;
    bool holds;
  } cases[] = {
      {"pre-order",
       {directoryEntry("d"), directoryEntry("d/e"), fileEntry("d/e/f", ""), fileEntry("g", "")},
       true},
      {"child first", {fileEntry("d/b", ""), directoryEntry("d")}, false},
      {"parent missing", {directoryEntry("d"), fileEntry("x/b", "")}, false},
      {"parent is a file", {fileEntry("d", ""), fileEntry("d/b", "")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<bool>(parentsPrecedeChildren(c.entries)), c.holds);
  }
}

TEST(TreeEntryPrinting, ShowsEscapedAndShortenedContents) {
  // The length 2 is given explicitly because the zero byte would otherwise end the literal. With
  // the 100 letters the contents are 102 bytes, of which 40 are printed.
  const std::string printed =
      testing::PrintToString(fileEntry("a\"b", std::string("\0x", 2) + std::string(100, 'y')));
  EXPECT_NE(printed.find("\"a\\x22b\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\\x00x"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"..."), std::string::npos) << printed;
  // Shortened, the text comes to about 99 characters; with all 102 bytes it would be about 158, so
  // the bound catches a missing cut.
  EXPECT_LT(printed.size(), 150u) << printed;
}

}  // namespace
}  // namespace vadero::test
