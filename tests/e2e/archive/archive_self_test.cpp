// The archive never packs itself: neither the archive being written nor the one it replaces,
// by name at the top of the tree and by identity wherever the walk meets them; while other
// files that merely look like it are packed.

#include "tests/e2e/archive/archive_test_helpers.hpp"

#include <unistd.h>

namespace vadero::test::e2e {
namespace {

struct SelfCase {
  const char* name;
  const char* archive;     // as given on the command line, resolved in the target
  const char* oldArchive;  // the existing archive, below the target; "" for none
  const char* lookalikes;  // files named like the archive but unrelated, ';'-separated
  const char* hardLink;    // a second name for the existing archive; "" for none
  bool needsCaseSensitiveNames = false;
  // The archive's name is taken by a link that leads nowhere: an entry of that name that
  // is not the archive, so that only the name tells it apart.
  bool archiveNameIsDanglingLink = false;
};

void PrintTo(const SelfCase& param, std::ostream* out) { *out << param.name; }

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
  if (param.needsCaseSensitiveNames && launcherInUse()) {
    GTEST_SKIP() << "not applicable under a launcher: Windows file names ignore letter case";
  }
  if (param.archiveNameIsDanglingLink && launcherInUse()) {
    GTEST_SKIP() << "not applicable under a launcher: symbolic links";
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
  const DiskTree disk = readDiskTree(target);
  ASSERT_TRUE(disk.ok()) << disk.error;
  std::vector<TreeEntry> expected = disk.entries;
  for (const std::string& leftOut : {oldArchive, hardLink}) {
    if (!leftOut.empty()) {
      expected = without(expected, leftOut);
    }
  }

  if (param.archiveNameIsDanglingLink) {
    ASSERT_TRUE(makeSymlink(tree.root() / "nowhere.pak", target / param.archive));
  }

  // "f": the existing archive is replaced without a question.
  const ProcessResult run = pack({"-crf", param.archive, target});

  ASSERT_TRUE(run.exitedWith(0));
  // Neither the existing archive nor the hidden temporary file being written gets a line.
  EXPECT_TRUE(printedAsListed(run.out, expected, Verbosity::normal));
  const ArchiveListing listing = readArchive(target / param.archive);
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_TRUE(sameEntries(treeOf(listing), expected));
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
    [](const testing::TestParamInfo<SelfCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vadero::test::e2e
