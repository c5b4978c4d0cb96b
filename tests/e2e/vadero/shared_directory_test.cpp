// An archive name in a shared directory, one that is sticky and writable by anyone as /tmp
// is: a symbolic link there is followed, and a file there is replaced, only where Linux's
// protection of such directories would allow it, whatever that protection is set to on this
// machine. Root runs vadero; the link or file and the shared directory belong to root or to
// nobody.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace vadero::test::vadero_e2e {
namespace {

constexpr unsigned rootId = 0;

struct SharedLinkCase : NamedCase {
  unsigned linkOwner;
  mode_t sharedMode;
  unsigned sharedOwner;
  const char* linkTarget;  // in the private directory
  bool followed;
};

// scratch/shared holds the link x.pak to a file in scratch/private, a directory only root
// may enter, where private/victim is a file only root may read.
class CliSharedDirectoryLink : public testing::TestWithParam<SharedLinkCase> {
 protected:
  void SetUp() override {
    VADERO_NEEDS_ROOT("to give files and links to other users");
    const SharedLinkCase& c = GetParam();
    ASSERT_TRUE(plant(scratch_.path(), {{"tree/", ""},
                                        {"tree/a.txt", "alpha"},
                                        {"private/", ""},
                                        {"private/victim", "secret"},
                                        {"shared/", ""}}));
    ASSERT_TRUE(call(chmod((scratch_ / "private").c_str(), 0700), "chmod private"));
    ASSERT_TRUE(call(chmod((scratch_ / "private" / "victim").c_str(), 0600), "chmod victim"));
    ASSERT_TRUE(call(chown(shared().c_str(), c.sharedOwner, c.sharedOwner), "chown shared"));
    ASSERT_TRUE(call(chmod(shared().c_str(), c.sharedMode), "chmod shared"));
    ASSERT_TRUE(
        call(symlink((scratch_ / "private" / c.linkTarget).c_str(), link().c_str()), "symlink"));
    ASSERT_TRUE(call(lchown(link().c_str(), c.linkOwner, c.linkOwner), "lchown"));
  }

  static testing::AssertionResult call(int result, const char* what) {
    if (result == 0) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << what << ": " << std::strerror(errno);
  }

  fs::path shared() const { return scratch_ / "shared"; }
  fs::path link() const { return shared() / "x.pak"; }

  ScratchDir scratch_;
};

// Refused before anything is scanned or the question asked, at every verbosity; nothing
// changes on disk.
void expectRefused(const fs::path& archive, const fs::path& tree, const fs::path& scratch) {
  const Snapshot before = backdatedSnapshot(scratch);
  for (const char* word : {"-cf", "-c", "-cs"}) {
    const std::string expected =
        verbosityOf(word) == Verbosity::silent
            ? ""
            : "Error: Cannot create archive " + archive.native() + ": Permission denied.\n";
    EXPECT_TRUE(endedWith(runVadero({word, archive, tree}, {.inputBytes = "y\n"}), 1, expected))
        << word;
  }
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch)));
}

TEST_P(CliSharedDirectoryLink, IsFollowedOnlyAsLinuxWouldProtectIt) {
  VADERO_NOT_UNDER_LAUNCHER("needs POSIX owners and symbolic links");
  ASSERT_EQ(geteuid(), 0u) << "the case is about a link that root follows";
  const SharedLinkCase& c = GetParam();
  const fs::path tree = scratch_ / "tree";

  if (!c.followed) {
    expectRefused(link(), tree, scratch_.path());
    return;
  }

  const std::vector<TreeEntry> expected = packableEntries(tree, false);
  EXPECT_TRUE(
      endedWith(runVadero({"-cf", link(), tree}), 0, entryLines(expected, Verbosity::normal)));
  EXPECT_TRUE(fs::is_symlink(link()));
  EXPECT_TRUE(archiveHolds(scratch_ / "private" / c.linkTarget, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Links, CliSharedDirectoryLink,
    testing::Values(
        SharedLinkCase{{"OthersLink"}, nobodyId, 01777, rootId, "victim", false},
        SharedLinkCase{{"OthersDanglingLink"}, nobodyId, 01777, rootId, "new.pak", false},
        SharedLinkCase{{"OwnLink"}, rootId, 01777, rootId, "victim", true},
        SharedLinkCase{{"OwnDanglingLink"}, rootId, 01777, rootId, "new.pak", true},
        SharedLinkCase{{"LinkOfTheDirectorysOwner"}, nobodyId, 01777, nobodyId, "victim", true},
        SharedLinkCase{{"OthersLinkNotSticky"}, nobodyId, 0777, rootId, "victim", true},
        SharedLinkCase{{"OthersLinkNotWorldWritable"}, nobodyId, 01775, rootId, "victim", true}),
    caseName);

struct SharedFileCase : NamedCase {
  unsigned fileOwner;
  mode_t sharedMode;
  unsigned sharedOwner;
  bool replaced;
};

// shared/x.pak is a plain file, mode 0666, planted by its owner: replaced, it would keep
// that owner and mode, and so hand root's archive to whoever planted it.
class CliSharedDirectoryFile : public testing::TestWithParam<SharedFileCase> {
 protected:
  void SetUp() override {
    VADERO_NEEDS_ROOT("to give files to other users");
    const SharedFileCase& c = GetParam();
    ASSERT_TRUE(plant(
        scratch_.path(),
        {{"tree/", ""}, {"tree/a.txt", "alpha"}, {"shared/", ""}, {"shared/x.pak", "planted"}}));
    ASSERT_EQ(chown(archive().c_str(), c.fileOwner, c.fileOwner), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(archive().c_str(), 0666), 0) << std::strerror(errno);
    ASSERT_EQ(chown(shared().c_str(), c.sharedOwner, c.sharedOwner), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(shared().c_str(), c.sharedMode), 0) << std::strerror(errno);
  }

  fs::path shared() const { return scratch_ / "shared"; }
  fs::path archive() const { return shared() / "x.pak"; }

  ScratchDir scratch_;
};

TEST_P(CliSharedDirectoryFile, IsReplacedOnlyAsLinuxWouldProtectIt) {
  VADERO_NOT_UNDER_LAUNCHER("needs POSIX owners");
  ASSERT_EQ(geteuid(), 0u) << "the case is about a file that root replaces";
  const SharedFileCase& c = GetParam();
  const fs::path tree = scratch_ / "tree";

  if (!c.replaced) {
    expectRefused(archive(), tree, scratch_.path());
    return;
  }

  const std::vector<TreeEntry> expected = packableEntries(tree, false);
  EXPECT_TRUE(
      endedWith(runVadero({"-cf", archive(), tree}), 0, entryLines(expected, Verbosity::normal)));
  EXPECT_TRUE(archiveHolds(archive(), expected));
  struct stat st {};
  ASSERT_EQ(stat(archive().c_str(), &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_uid, c.fileOwner) << "a trusted archive keeps its owner";
  EXPECT_EQ(st.st_mode & 07777, 0666u) << "a trusted archive keeps its mode";
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliSharedDirectoryFile,
    testing::Values(SharedFileCase{{"OthersFile"}, nobodyId, 01777, rootId, false},
                    SharedFileCase{{"OwnFile"}, rootId, 01777, rootId, true},
                    SharedFileCase{{"FileOfTheDirectorysOwner"}, nobodyId, 01777, nobodyId, true},
                    SharedFileCase{{"OthersFileNotSticky"}, nobodyId, 0777, rootId, true},
                    SharedFileCase{{"OthersFileNotWorldWritable"}, nobodyId, 01775, rootId, true}),
    caseName);

}  // namespace
}  // namespace vadero::test::vadero_e2e
