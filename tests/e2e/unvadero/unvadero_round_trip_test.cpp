// vadero then unvadero: the tree comes back as it was, names and contents, at every kind of
// level; the strict test finds it sound, and -v names every entry extracted.

#include "tests/support/e2e.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace vadero::test::unvadero_e2e {
namespace {

// A path as -v shows this tree's: its bytes 0x80 to 0x9F, the C1 controls, as \xNN. None of
// them stands inside a UTF-8 character in the tree (its one name of bytes 0x80 to 0xFF holds
// no whole sequence), so each is shown so.
std::string shownPath(const std::string& path) {
  std::string shown;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 || byte > 0x9F) {
      shown += c;
      continue;
    }
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    shown += code;
  }
  return shown;
}

// Packs a varied tree with vadero at the level given as parameter, has unvadero test and extract
// the archive, and compares the result with the tree read from disk before packing. The -v output
// of the same extraction is then split into lines and checked twice, first for order and then for
// completeness. A separate test extracts a hand-made archive under several umasks and checks the
// permission bits.
class UnvaderoRoundTripTest : public testing::TestWithParam<int> {};

TEST_P(UnvaderoRoundTripTest, TreeComesBackAsItWas) {
  const int level = GetParam();
  const ExtractionScratch scratch;
  const fs::path target = scratch.root() / "tree";
  ASSERT_TRUE(makeDirectory(target));
  ASSERT_TRUE(plantVariedTree(target));
  const DiskTree packed = readDiskTree(target);
  ASSERT_TRUE(packed.ok()) << packed.error;
  ASSERT_TRUE(pack({"-crs" + std::to_string(level), scratch.archive(), target}).exitedWith(0));

  const ProcessResult test = unpack({"-t", scratch.archive()});
  EXPECT_TRUE(endedWith(test, 0, scratch.archive().string() + ": sound.\n", ""));

  const ProcessResult run = unpack({"-v", "-d", scratch.out(), scratch.archive()});
  EXPECT_TRUE(endedWith(run, 0, run.out, ""));
  const DiskTree extracted = readDiskTree(scratch.out());
  ASSERT_TRUE(extracted.ok()) << extracted.error;
  EXPECT_TRUE(sameEntries(extracted.entries, packed.entries));

  // One -v line per entry, a directory's ending in "/", each directory's before its own.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < run.out.size();) {
    const std::size_t end = run.out.find('\n', start);
    lines.push_back(run.out.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> expected;
  for (const TreeEntry& entry : packed.entries) {
    expected.push_back(shownPath(entry.path) + (entry.isDirectory ? "/" : ""));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t slash = lines[i].find_last_of('/', lines[i].size() - 2);
    if (slash == std::string::npos) continue;
    const std::string parent = lines[i].substr(0, slash + 1);
    EXPECT_NE(std::find(lines.begin(), lines.begin() + i, parent), lines.begin() + i) << lines[i];
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, UnvaderoRoundTripTest, testing::Values(0, 1, 6, 9),
                         [](const testing::TestParamInfo<int>& info) {
                           return "level" + std::to_string(info.param);
                         });

TEST(UnvaderoPermissionsTest, FilesAndDirectoriesGetTheUsualModesLessTheUmask) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX permission bits and the umask");
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.directory("d", 1);
  archive.file("f", "contents");
  ASSERT_TRUE(scratch.write(archive.bytes(1)));
  for (const mode_t mask : {022, 077, 0}) {
    // Each mask gets a directory of its own, so modes left by an earlier round cannot be mistaken
    // for new ones. The name is the mask in decimal: 022 becomes "18".
    const fs::path out = scratch.out() / std::to_string(mask);
    // The lambda confines the UmaskScope to the run, which inherits the mask as a child process.
    const ProcessResult run = [&] {
      const UmaskScope umask(mask);
      return unpack({"-d", out, scratch.archive()});
    }();
    ASSERT_TRUE(endedWith(run, 0, "", ""));
    struct stat directory {
    }, file{};
    ASSERT_EQ(lstat((out / "d").c_str(), &directory), 0);
    ASSERT_EQ(lstat((out / "d" / "f").c_str(), &file), 0);
    // With mask 022 this expects 0755, and 0644 for the file. Keeping 07777 means that set-ID and
    // sticky bits must be clear too.
    EXPECT_EQ(directory.st_mode & 07777, 0777 & ~mask) << mask;
    EXPECT_EQ(file.st_mode & 07777, 0666 & ~mask) << mask;
  }
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
