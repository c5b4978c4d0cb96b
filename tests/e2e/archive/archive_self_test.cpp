// The archive never packs itself: neither the archive being written nor the one it replaces,
// by name at the top of the tree and by identity wherever the walk meets them; while other
// files that merely look like it are packed.

#include "tests/support/e2e.hpp"

#include <unistd.h>

namespace vadero::test::e2e {
namespace {

struct SelfCase : NamedCase {
  const char* archive;     // as given on the command line, resolved in the target
  const char* oldArchive;  // the existing archive, below the target; "" for none
  const char* lookalikes;  // files named like the archive but unrelated, ';'-separated
  const char* hardLink;    // a second name for the existing archive; "" for none
  bool needsCaseSensitiveNames = false;
  // The archive's name is taken by a link that leads nowhere: an entry of that name that
  // is not the archive, so that only the name tells it apart.
  bool archiveNameIsDanglingLink = false;
};

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto end = std::min(text.find(';'), text.size());
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

class ArchiveSelfTest : public testing::TestWithParam<SelfCase> {};

TEST_P(ArchiveSelfTest, LeavesOutOnlyTheArchiveItself) {
  const SelfCase& param = GetParam();
  if (param.needsCaseSensitiveNames) {
    VADERO_NOT_UNDER_LAUNCHER("Windows file names ignore letter case");
  }
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(plant(target, {{"keep", "packed"}, {"sub/", ""}, {"sub/inner", "packed too"}}));
  const std::string oldArchive = param.oldArchive;
  if (!oldArchive.empty()) {
    ASSERT_TRUE(writeFile(target / oldArchive, "an archive from an earlier run"));
  }
  for (const std::string& lookalike : split(param.lookalikes)) {
    ASSERT_TRUE(
        writeFile(target / lookalike, "named like the archive, but another file: " + lookalike));
  }
  const std::string hardLink = param.hardLink;
  if (!hardLink.empty()) {
    ASSERT_EQ(link((target / oldArchive).c_str(), (target / hardLink).c_str()), 0);
  }
  std::vector<std::string> leftOut;
  for (const std::string& path : {oldArchive, hardLink}) {
    if (!path.empty()) {
      leftOut.push_back(path);
    }
  }
  const std::vector<TreeEntry> expected = packableEntries(target, true, leftOut);

  if (param.archiveNameIsDanglingLink) {
    ASSERT_TRUE(makeSymlink(tree.root() / "nowhere.pak", target / param.archive));
  }

  // "f": the existing archive is replaced without a question.
  const ProcessResult run = pack({"-crf", param.archive, target});

  // Neither the existing archive nor the hidden temporary file being written gets a line.
  EXPECT_TRUE(packedAsExpected(run, {.out = entryLines(expected, Verbosity::normal),
                                     .archive = target / param.archive,
                                     .entries = expected}));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveSelfTest,
    testing::Values(
        SelfCase{"SameNameAtTheTop", "x.pak", "x.pak", "", ""},
        SelfCase{"NewArchiveAtTheTop", "x.pak", "", "", ""},
        SelfCase{"GivenWithDotSlash", "./x.pak", "x.pak", "", ""},
        SelfCase{"InASubdirectory", "sub/x.pak", "sub/x.pak", "x.pak", ""},
        SelfCase{"SecondNameOfTheExistingArchive", "x.pak", "x.pak", "", "sub/copy.pak"},
        SelfCase{"SameNameOneLevelDown", "x.pak", "", "sub/x.pak", ""},
        SelfCase{"NameDifferingInCase", "x.pak", "", "X.PAK;x.PAK;X.pak", "", true},
        SelfCase{"NameTakenByADanglingLink", "x.pak", "", "sub/x.pak", "", false, true}),
    caseName);

}  // namespace
}  // namespace vadero::test::e2e
