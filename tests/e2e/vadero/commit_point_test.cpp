// The rename of the finished archive onto its name is the moment the run is done: a signal
// that arrives while the temporary file is named and renamed is held back, and once the
// rename has succeeded the run ends with its own status. The directory is synced after it.
// strace delivers the signals, and the failures, at the very system calls.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace vadero::test::vadero_e2e {
namespace {

// vadero's command line under `strace -f` with these options, as if the file systems had no
// unnamed temporary files when `named`.
std::vector<std::string> tracedVadero(const std::vector<std::string>& straceOptions, bool named,
                                      const std::vector<std::string>& arguments,
                                      const std::string& traceFile = "/dev/null") {
  std::vector<std::string> command;
  if (named) {
    command.push_back(VADERO_WITHOUT_UNNAMED_FILES);
  }
  for (const std::string& word : vaderoCommand()) {
    command.push_back(word);
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return underStrace(straceOptions, command, traceFile);
}

constexpr const char* kRenames = "rename,renameat,renameat2";

struct TraceCase : NamedCase {
  std::vector<std::string> straceOptions;
  bool named;    // the temporary file has a name from the start
  int killedBy;  // 0: the run completes
};

// "dir" holds two files and an older archive, the empty one.
class CliCommitPoint : public testing::TestWithParam<TraceCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant(scratch_.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}, {"dir/b", "b"}}));
    ASSERT_TRUE(writeFile(archive(), emptyArchive()));
  }

  fs::path archive() const { return scratch_ / "dir" / "x.pak"; }

  ScratchDir scratch_;
};

TEST_P(CliCommitPoint, HoldsSignalsFromNamingToRenaming) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX signals through strace");
  ASSERT_TRUE(straceAvailable());
  const TraceCase& c = GetParam();
  const Snapshot before = backdatedSnapshot(scratch_ / "dir", DirectoryTimes::ignored);

  const ProcessResult result =
      runProcess(tracedVadero(c.straceOptions, c.named, {"-cf", "x.pak", "dir"}),
                 {.workingDirectory = scratch_.path()});

  if (c.killedBy != 0) {
    // The rename failed, so the run had not committed: the signal ends it, after removing
    // the temporary file.
    EXPECT_TRUE(result.killedBy(c.killedBy)) << result.describe();
    EXPECT_TRUE(unchanged(before, takeSnapshot(scratch_ / "dir", DirectoryTimes::ignored)));
    return;
  }
  const std::vector<TreeEntry> expected = packableEntries(scratch_ / "dir", false, {"x.pak"});
  EXPECT_TRUE(endedWith(result, 0, entryLines(expected, Verbosity::normal)));
  EXPECT_TRUE(archiveHolds(archive(), expected));
  EXPECT_EQ(namesIn(scratch_ / "dir"), (std::vector<std::string>{"a.txt", "b", "x.pak"}));
}

std::vector<std::string> signalAt(const std::string& calls, const char* signal) {
  return {"-e", "trace=" + calls, "-e", "inject=" + calls + ":signal=" + signal};
}

std::vector<std::string> signalAtFailing(const std::string& calls, const char* signal) {
  return {"-e", "trace=" + calls, "-e", "inject=" + calls + ":error=EXDEV:signal=" + signal};
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliCommitPoint,
    testing::Values(
        TraceCase{{"SigintAtTheRename"}, signalAt(kRenames, "SIGINT"), false, 0},
        TraceCase{{"SigtermAtTheRename"}, signalAt(kRenames, "SIGTERM"), false, 0},
        TraceCase{{"SighupAtTheRename"}, signalAt(kRenames, "SIGHUP"), false, 0},
        TraceCase{{"Sigusr1AtTheRename"}, signalAt(kRenames, "SIGUSR1"), false, 0},
        TraceCase{{"SigintAtTheRenameOfANamedFile"}, signalAt(kRenames, "SIGINT"), true, 0},
        TraceCase{{"SigintAtNamingTheUnnamedFile"}, signalAt("linkat", "SIGINT"), false, 0},
        TraceCase{{"SigintAtAFailingRename"}, signalAtFailing(kRenames, "SIGINT"), false, SIGINT},
        TraceCase{{"SigintAtAFailingRenameOfANamedFile"},
                  signalAtFailing(kRenames, "SIGINT"),
                  true,
                  SIGINT}),
    caseName);

// A new archive is linked straight to its name from the unnamed file, so that no complete
// copy under another name exists at any moment, whatever kills the run.
TEST(CliNewArchive, IsLinkedStraightToItsName) {
  VADERO_NOT_UNDER_LAUNCHER("system calls through strace");
  ASSERT_TRUE(straceAvailable());
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  const fs::path trace = scratch / "trace";

  const ProcessResult result =
      runProcess(tracedVadero({"-e", std::string("trace=linkat,") + kRenames}, false,
                              {"-cf", "x.pak", "dir"}, trace.native()),
                 {.workingDirectory = scratch.path()});

  const std::vector<TreeEntry> expected = packableEntries(scratch / "dir", false, {"x.pak"});
  EXPECT_TRUE(endedWith(result, 0, entryLines(expected, Verbosity::normal)));
  EXPECT_TRUE(archiveHolds(scratch / "dir" / "x.pak", expected));
  const std::optional<std::string> calls = readFile(trace);
  ASSERT_TRUE(calls);
  EXPECT_NE(calls->find("\"x.pak\", AT_SYMLINK_FOLLOW) = 0"), std::string::npos) << *calls;
  EXPECT_EQ(calls->find("rename"), std::string::npos) << *calls;
}

// Replacing an archive takes a hidden name and a rename, and a kill that nothing can catch,
// between the two, leaves the complete new archive under the hidden name beside the old one.
TEST(CliReplacedArchive, KilledBetweenNamingAndRenamingLeavesTheHiddenCopy) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX signals through strace");
  ASSERT_TRUE(straceAvailable());
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  ASSERT_TRUE(writeFile(scratch / "dir" / "x.pak", emptyArchive()));
  const std::vector<TreeEntry> expected = packableEntries(scratch / "dir", false, {"x.pak"});

  const ProcessResult result =
      runProcess(tracedVadero(signalAtFailing(kRenames, "SIGKILL"), false, {"-cf", "x.pak", "dir"}),
                 {.workingDirectory = scratch.path()});

  EXPECT_TRUE(result.killedBy(SIGKILL)) << result.describe();
  EXPECT_EQ(readFile(scratch / "dir" / "x.pak"), emptyArchive());
  const std::vector<std::string> names = namesIn(scratch / "dir");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].rfind(".x.pak.", 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string(".x.pak.").size() + 6);
  EXPECT_TRUE(archiveHolds(scratch / "dir" / names[0], expected));
}

// Syncing the directory after the rename is the last step: when it fails the new archive is
// in place, and the run says so with status 1.
TEST(CliDirectorySync, FailureIsReportedWithTheNewArchiveInPlace) {
  VADERO_NOT_UNDER_LAUNCHER("fault injection through strace");
  ASSERT_TRUE(straceAvailable());
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  ASSERT_TRUE(writeFile(scratch / "dir" / "x.pak", emptyArchive()));
  const std::vector<TreeEntry> expected = packableEntries(scratch / "dir", false, {"x.pak"});

  for (const bool named : {false, true}) {
    // The first sync is the archive's own, the second its directory's.
    const ProcessResult result =
        runProcess(tracedVadero({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"}, named,
                                {"-cf", "x.pak", "dir"}),
                   {.workingDirectory = scratch.path()});
    EXPECT_TRUE(endedWith(result, 1,
                          entryLines(expected, Verbosity::normal) +
                              "Error: Cannot write archive x.pak: Input/output error.\n"))
        << named;
    EXPECT_TRUE(archiveHolds(scratch / "dir" / "x.pak", expected)) << named;
    EXPECT_EQ(namesIn(scratch / "dir"), (std::vector<std::string>{"a.txt", "x.pak"})) << named;
  }
}

}  // namespace
}  // namespace vadero::test::vadero_e2e
