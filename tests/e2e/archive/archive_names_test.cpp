// Names outside ASCII are packed as themselves, in UTF-8, on every system: the characters of
// any script, and the fullwidth solidi that a narrowing to a code page would turn into path
// separators, packing another file in their place.

#include "tests/support/e2e.hpp"

#include <algorithm>

namespace vadero::test::e2e {
namespace {

const std::vector<Planted> kNamedTree = {
    {"\xe3\x82\xb9\xe3\x83\x86\xe3\x83\xbc\xe3\x82\xb8"
     "1.txt",
     "katakana"},                  // ステージ1.txt
    {"caf\xc3\xa9.txt", "latin"},  // café.txt
    {"a/", ""},
    {"a/b", "the file b in the directory a"},
    {"a\xef\xbc\xbc"
     "b",
     "a fullwidth reverse solidus"},  // a＼b beside a/b
    {"c\xef\xbc\x8f"
     "d",
     "a fullwidth solidus"},                            // c／d
    {"\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/", ""},  // папка/
    {"\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/\xf0\x9f\x93\x84.txt", "beyond the BMP"},
};

// The lines of a run in sorted order: the order the Windows build gets names outside ASCII
// in is its file system's, which is not modelled here, and it is no part of these cases.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ArchiveNamesTest, ArePackedAsThemselvesInUtf8) {
  const ScratchTree tree;
  ASSERT_TRUE(plant(tree.target(), kNamedTree));
  const std::vector<TreeEntry> expected = packableEntries(tree.target(), true);
  ASSERT_EQ(expected.size(), kNamedTree.size());

  const ProcessResult run = pack({"-cr", tree.archive(), tree.target()});

  EXPECT_TRUE(endedWith(run, 0, run.out));
  EXPECT_EQ(sortedLines(run.out), sortedLines(entryLines(expected, Verbosity::normal)));
  EXPECT_TRUE(archiveHolds(tree.archive(), expected));
}

// The archive's name and the directory to pack, typed outside ASCII, are the ones used.
TEST(ArchiveNamesTest, CommandLineNamesAreTakenAsTyped) {
  const ScratchDir scratch;
  const fs::path target = scratch / "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf";  // データ
  const fs::path archive = scratch / "\xc3\xa9t\xc3\xa9.pak";                // été.pak
  ASSERT_TRUE(makeDirectory(target));
  ASSERT_TRUE(plant(target, {{"caf\xc3\xa9.txt", "latin"}}));

  const ProcessResult run = pack({"-cs", archive, target});

  EXPECT_TRUE(packedAsExpected(
      run, {.archive = archive, .entries = {fileEntry("caf\xc3\xa9.txt", "latin")}}));
}

}  // namespace
}  // namespace vadero::test::e2e
