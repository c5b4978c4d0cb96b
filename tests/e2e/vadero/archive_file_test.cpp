// The archive file itself: names that cannot become an archive, the permissions a new
// archive gets, and an archive name that is a symbolic link.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace vadero::test::vadero_e2e {
namespace {

// One row of the table. The archive name is resolved against the target directory, not the working
// directory: the run starts in the scratch directory, yet "x.pak" means dir/x.pak and "." means
// dir itself.
struct CreateCase : NamedCase {
  std::string archive;
  // The text between the last colon and the closing period. It is compared outside the launcher
  // only.
  const char* reason;
  // Needed wherever permission bits are the obstacle, since root passes over them.
  bool asNobody;
  // Makes what is in the way, after the tree was given to nobody when the case runs as nobody.
  std::function<testing::AssertionResult(const fs::path& dir)> setUp;
};

// For rows whose name is obstacle enough. The test calls setUp unconditionally, and an empty
// std::function would throw there.
testing::AssertionResult nothingMore(const fs::path&) { return testing::AssertionSuccess(); }

// An archive file at dir/path with this owner and mode.
std::function<testing::AssertionResult(const fs::path&)> archiveFile(const char* path,
                                                                     unsigned owner, mode_t mode) {
  // Captured by value because the function runs long after archiveFile has returned. Of path just
  // the pointer is copied, so pass a string literal.
  return [=](const fs::path& dir) {
    const fs::path file = dir / path;
    if (auto written = writeFile(file, emptyArchive()); !written) {
      return written;
    }
    // The explicit chmod makes the mode independent of the umask the tests run under.
    return systemCall(chown(file.c_str(), owner, owner) == 0 && chmod(file.c_str(), mode) == 0,
                      "cannot chown and chmod " + file.native());
  };
}

// A directory dir/ro that only root can write to.
testing::AssertionResult rootsDirectory(const fs::path& dir) { return makeDirectory(dir / "ro"); }

class CliCannotCreate : public testing::TestWithParam<CreateCase> {};

// The error comes before any entry line and instead of the question, and nothing on disk
// changes, not even for a moment.
TEST_P(CliCannotCreate, SaysWhyWithStatus1AndChangesNothing) {
  const CreateCase& c = GetParam();
  if (c.asNobody) {
    VADERO_NOT_UNDER_LAUNCHER("needs setpriv and POSIX permission bits");
    VADERO_NEEDS_ROOT("to run a program as nobody");
    ASSERT_TRUE(setprivAvailable());
  }
  ScratchDir scratch;
  const fs::path dir = scratch / "dir";
  ASSERT_TRUE(
      plant(scratch.path(),
            {{"dir/", ""}, {"dir/a.txt", "alpha"}, {"dir/sub/", ""}, {"dir/sub/b.txt", "beta"}}));
  // This has to come before setUp. In the other order, what setUp makes as root would be handed to
  // nobody too, and the "Permission denied" rows would lose their obstacle.
  if (c.asNobody) {
    ASSERT_TRUE(scratch.giveToNobody());
  }
  ASSERT_TRUE(c.setUp(dir));
  // Taken after setUp, so the obstacle is part of what must stay. One snapshot serves both words:
  // a change made by either run shows at the end.
  const Snapshot before = backdatedSnapshot(scratch.path());

  for (const char* word : {"-cr", "-crs"}) {
    // The "y" is there so that a wrongly asked question would not stop the run for lack of an
    // answer; the question would then show up in the output.
    const ProcessResult result = runVadero(
        {word, c.archive, "dir"},
        {.inputBytes = "y\n", .workingDirectory = scratch.path(), .asNobody = c.asNobody});
    const std::string start = "Error: Cannot create archive " + c.archive + ": ";
    if (verbosityOf(word) == Verbosity::silent) {
      EXPECT_TRUE(endedWith(result, 1, "")) << word;
    } else if (launcherInUse()) {
      // REASON is the platform's own text there: one line, whatever it says.
      EXPECT_TRUE(result.exitedWith(1)) << word;
      EXPECT_EQ(result.err, "") << word;
      // The size check demands a reason of at least one character: start followed directly by
      // ".\n" is exactly start.size() + 2 long and fails. The first newline must also be the last
      // character.
      EXPECT_TRUE(result.out.starts_with(start) && result.out.ends_with(".\n") &&
                  result.out.size() > start.size() + 2 &&
                  result.out.find('\n') == result.out.size() - 1)
          << result.out;
    } else {
      EXPECT_TRUE(endedWith(result, 1, start + c.reason + ".\n")) << word;
    }
  }
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Names, CliCannotCreate,
    testing::Values(
        CreateCase{"NamesADirectory", "x.pak", "Is a directory", false,
                   [](const fs::path& dir) {
                     // The file inside makes the directory non-empty, and its loss would show in
                     // the snapshot.
                     return plant(dir, {{"x.pak/", ""}, {"x.pak/inside", "in"}});
                   }},
        CreateCase{"IsTheTarget", ".", "Is a directory", false, nothingMore},
        CreateCase{"DirectoryMissing", "missing/x.pak", "No such file or directory", false,
                   nothingMore},
        CreateCase{"DirectoryMissingOutside", "../missing/x.pak", "No such file or directory",
                   false, nothingMore},
        CreateCase{"OwnWriteProtectedArchive", "x.pak", "Permission denied", true,
                   archiveFile("x.pak", nobodyId, 0444)},
        CreateCase{"RootsWriteProtectedArchive", "x.pak", "Permission denied", true,
                   archiveFile("x.pak", 0, 0444)},
        CreateCase{"RootsArchive", "x.pak", "Permission denied", true,
                   archiveFile("x.pak", 0, 0644)},
        CreateCase{"UnwritableTarget", "x.pak", "Permission denied", true,
                   [](const fs::path& dir) {
                     // The chown is not recursive: dir goes back to root while the files in it
                     // stay nobody's, so what fails is making a new entry in dir.
                     return systemCall(chown(dir.c_str(), 0, 0) == 0, "cannot chown the target");
                   }},
        CreateCase{"UnwritableDirectory", "ro/x.pak", "Permission denied", true, rootsDirectory},
        CreateCase{"WritableArchiveInUnwritableDirectory", "ro/x.pak", "Permission denied", true,
                   [](const fs::path& dir) {
                     if (auto made = rootsDirectory(dir); !made) {
                       return made;
                     }
                     // The file itself could be written by nobody; root's directory around it is
                     // the sole obstacle, so a writable archive alone is not enough.
                     return archiveFile("ro/x.pak", nobodyId, 0644)(dir);
                   }}),
    caseName);

TEST(CliCannotCreate, AFifoOfTheNameIsNotReplaced) {
  VADERO_NOT_UNDER_LAUNCHER("needs a POSIX FIFO");
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  // Opening a FIFO for writing normally waits for a reader, and there is none here, so a run that
  // simply opened it would hang.
  ASSERT_EQ(mkfifo((scratch / "dir" / "x.pak").c_str(), 0644), 0);
  const Snapshot before = backdatedSnapshot(scratch.path());

  // "-c" would ask before replacing and "-cf" would not; both must give the error without the
  // question, though a "y" is waiting.
  for (const char* word : {"-c", "-cf"}) {
    EXPECT_TRUE(endedWith(runVadero({word, "x.pak", "dir"},
                                    {.inputBytes = "y\n", .workingDirectory = scratch.path()}),
                          1, "Error: Cannot create archive x.pak: Invalid argument.\n"))
        << word;
  }
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

struct ModeCase : NamedCase {
  int oldMode;  // -1: no archive yet
  unsigned oldOwner;
  mode_t umask;
  bool asNobody;
  int expected;
  unsigned expectedOwner;  // user and group
};

class CliArchiveMode : public testing::TestWithParam<ModeCase> {};

// A replaced archive keeps its permission bits, and its owner and group when root runs
// vadero; a new one gets 0666 less the umask.
TEST_P(CliArchiveMode, IsTheOldArchivesOr0666LessTheUmask) {
  VADERO_NOT_UNDER_LAUNCHER("needs POSIX permission bits, owners and umask");
  VADERO_NEEDS_ROOT("to replace archives of root's and others' as root");
  const ModeCase& c = GetParam();
  if (c.asNobody) {
    VADERO_NEEDS_ROOT("to run a program as nobody");
    ASSERT_TRUE(setprivAvailable());
  }
  ScratchDir scratch;
  const fs::path archive = scratch / "dir" / "x.pak";
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  if (c.asNobody) {
    ASSERT_TRUE(scratch.giveToNobody());
  }
  if (c.oldMode >= 0) {
    ASSERT_TRUE(writeFile(archive, emptyArchive()));
    // The order matters: chown can clear the set-user-ID and set-group-ID bits. With chmod first,
    // the 06755 row could start out as 0755 and prove nothing.
    ASSERT_EQ(chown(archive.c_str(), c.oldOwner, c.oldOwner), 0);
    ASSERT_EQ(chmod(archive.c_str(), static_cast<mode_t>(c.oldMode)), 0);
  }

  ProcessResult result;
  {
    // The program inherits this umask. The inner block limits it to the run, which is why result
    // is declared outside.
    const UmaskScope mask(c.umask);
    // With "f" an old archive is replaced without a question, so rows with and without one expect
    // the same single output line.
    result = runVadero({"-cf", "x.pak", "dir"},
                       {.workingDirectory = scratch.path(), .asNobody = c.asNobody});
  }

  EXPECT_TRUE(
      packedAsExpected(result, {.out = "F a.txt\n",
                                .archive = archive,
                                .entries = packableEntries(scratch / "dir", false, {"x.pak"})}));
  EXPECT_EQ(permissionsOf(archive), c.expected) << std::oct << "got 0" << permissionsOf(archive);
  struct stat status {};
  ASSERT_EQ(stat(archive.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, c.expectedOwner);
  EXPECT_EQ(status.st_gid, c.expectedOwner);
}

// New archives: 0666 less 022 is 0644, less 077 is 0600, less 027 is 0640. For old ones the umask
// must not count: 0755 stays 0755 under 077. Root may replace a 0444 archive, unlike nobody in the
// table above.
INSTANTIATE_TEST_SUITE_P(
    Modes, CliArchiveMode,
    testing::Values(
        ModeCase{{"NewUmask022"}, -1, 0, 022, false, 0644, 0},
        ModeCase{{"NewUmask077"}, -1, 0, 077, false, 0600, 0},
        ModeCase{{"NewAsNobody"}, -1, 0, 027, true, 0640, nobodyId},
        ModeCase{{"Keeps0600"}, 0600, 0, 022, false, 0600, 0},
        ModeCase{{"Keeps0755Umask077"}, 0755, 0, 077, false, 0755, 0},
        ModeCase{{"KeepsWriteProtected"}, 0444, 0, 002, false, 0444, 0},
        // Set-user-ID and the like go, as a write to the file would drop them.
        ModeCase{{"DropsSetIdBits"}, 06755, 0, 022, false, 0755, 0},
        ModeCase{{"KeepsOwnerAndGroupForRoot"}, 0640, nobodyId, 022, false, 0640, nobodyId},
        ModeCase{{"KeepsOwnModeAsNobody"}, 0604, nobodyId, 077, true, 0604, nobodyId},
        // Only root can give a file away: nobody's archive is nobody's, with the mode kept.
        ModeCase{{"OthersArchiveAsNobody"}, 0666, 0, 022, true, 0666, nobodyId}),
    caseName);

struct LinkCase : NamedCase {
  std::string linkTarget;  // "@" stands for the scratch directory's absolute path
  std::string realFile;    // from the scratch directory
  const char* word;
  std::vector<std::string> leftOut;  // from dir: the file the link leads to, when it is in the tree
  bool dangling = false;             // the link leads nowhere yet: the archive is made there
};

class CliArchiveLink : public testing::TestWithParam<LinkCase> {};

TEST_P(CliArchiveLink, ReplacesTheFileItLeadsToAndStays) {
  VADERO_NOT_UNDER_LAUNCHER("needs POSIX symbolic links");
  const LinkCase& c = GetParam();
  ScratchDir scratch;
  const fs::path dir = scratch / "dir";
  ASSERT_TRUE(
      plant(scratch.path(),
            {{"dir/", ""}, {"dir/a.txt", "alpha"}, {"dir/sub/", ""}, {"dir/sub/b.txt", "beta"}}));
  if (!c.dangling) {
    ASSERT_TRUE(writeFile(scratch / c.realFile, emptyArchive()));
  }
  // Listed before the link is made, so x.pak is not among the names and leftOut need hold just the
  // real file. The std::string makes the comparison one of text, not of pointers.
  const std::vector<TreeEntry> expected =
      packableEntries(dir, c.word == std::string("-cr"), c.leftOut);
  std::string linkTarget = c.linkTarget;
  if (linkTarget.starts_with('@')) {
    // "@/real.pak" becomes the scratch path followed by "/real.pak".
    linkTarget = scratch.path().native() + linkTarget.substr(1);
  }
  // A relative target counts from the link's own directory: "../real.pak" is real.pak in the
  // scratch directory, "sub/real.pak" is dir/sub/real.pak.
  ASSERT_EQ(symlink(linkTarget.c_str(), (dir / "x.pak").c_str()), 0);
  // Compared again after the run, so a temporary file left beside the link or the real file is
  // noticed.
  auto namesBefore = std::vector{namesIn(scratch.path()), namesIn(dir), namesIn(dir / "sub")};
  if (c.dangling) {
    // Here the run itself adds real.pak, so the top level is written out by hand.
    namesBefore = {{"dir", "real.pak"}, namesIn(dir), namesIn(dir / "sub")};
  }

  // The question is expected for the dangling link too, although no archive exists yet. A "y"
  // without a newline is answer enough.
  EXPECT_TRUE(packedAsExpected(
      runVadero({c.word, "x.pak", "dir"}, {.inputBytes = "y", .workingDirectory = scratch.path()}),
      {.out = question("x.pak") + entryLines(expected, Verbosity::normal),
       .archive = scratch / c.realFile,
       .entries = expected}));
  EXPECT_TRUE(fs::is_symlink(dir / "x.pak"));
  std::error_code error;
  // On failure this overload returns an empty path instead of throwing, which then differs from
  // linkTarget.
  EXPECT_EQ(fs::read_symlink(dir / "x.pak", error), linkTarget);
  EXPECT_EQ((std::vector{namesIn(scratch.path()), namesIn(dir), namesIn(dir / "sub")}),
            namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Links, CliArchiveLink,
    testing::Values(LinkCase{"Relative", "../real.pak", "real.pak", "-c", {}},
                    LinkCase{"Absolute", "@/real.pak", "real.pak", "-c", {}},
                    LinkCase{
                        "IntoTheTree", "sub/real.pak", "dir/sub/real.pak", "-cr", {"sub/real.pak"}},
                    LinkCase{"Dangling", "../real.pak", "real.pak", "-c", {}, true}),
    caseName);

}  // namespace
}  // namespace vadero::test::vadero_e2e
