// Replacing an archive as one step: the new archive is written to a temporary file beside
// the old one, unnamed where the file system allows it, and renamed onto it when complete; a
// run stopped by a file size limit or a signal leaves the old archive as it was and no
// temporary file.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <optional>

namespace vadero::test::vadero_e2e {
namespace {

using namespace std::chrono_literals;

// A bound for waiting on a run, far above what it needs, so that a hung run fails the case
// instead of hanging the suite.
constexpr auto patience = 120s;

// vadero's command line, run as if its file systems had no unnamed temporary files, so that
// the temporary archive has a name; vadero's own under a launcher, whose build has only
// named ones.
std::vector<std::string> withNamedTemporary(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (!launcherInUse()) {
    command.push_back(VADERO_WITHOUT_UNNAMED_FILES);
  }
  for (const std::string& word : vaderoCommand()) {
    command.push_back(word);
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// A directory with one big file that does not compress, which takes vadero at level 9 long
// enough to write that a test can watch the temporary file and signal the run meanwhile.
class CliSlowRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No core files from the signals that dump one: they would land in the tree.
    const rlimit noCore{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    tree_ = std::make_unique<ScratchDir>();
    PseudoRandomBytes random(7);
    ASSERT_TRUE(writeFile(*tree_ / "big.bin", random.next(20 << 20)));
    ASSERT_TRUE(writeFile(*tree_ / "small.txt", "small"));
  }
  static void TearDownTestSuite() { tree_.reset(); }

  void SetUp() override { ASSERT_TRUE(writeFile(archive(), emptyArchive())); }

  fs::path archive() const { return out_ / "x.pak"; }
  std::vector<std::string> arguments() const { return {"-cf9", archive(), tree_->path()}; }
  RunningProcess start() const { return startVadero(arguments()); }
  RunningProcess startNamed() const { return RunningProcess(withNamedTemporary(arguments())); }

  // The named temporary file, once it exists and holds some bytes: then writing is under way.
  std::optional<fs::path> temporaryWithData() const {
    for (const std::string& name : temporaryFilesFor(out_.path(), "x.pak")) {
      std::error_code error;
      if (fs::file_size(out_ / name, error) > 0 && !error) {
        return out_ / name;
      }
    }
    return std::nullopt;
  }

  static std::unique_ptr<ScratchDir> tree_;
  ScratchDir out_;
};

std::unique_ptr<ScratchDir> CliSlowRun::tree_;

// Where the file system has no unnamed files.
TEST_F(CliSlowRun, WritesANamedFileBesideTheArchiveAndRenamesWhenComplete) {
  RunningProcess running = startNamed();
  ASSERT_TRUE(running.waitUntil([&] { return !temporaryFilesFor(out_.path(), "x.pak").empty(); },
                                patience));

  // While it is written, the new archive is a hidden file of its own, and the old one stays.
  const std::vector<std::string> temporary = temporaryFilesFor(out_.path(), "x.pak");
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(namesIn(out_.path()), (std::vector<std::string>{temporary[0], "x.pak"}));
  if (!launcherInUse()) {
    EXPECT_EQ(permissionsOf(out_ / temporary[0]) & 077, 0) << "readable by others while written";
  }
  EXPECT_EQ(readFile(archive()), emptyArchive());

  const ProcessResult result = running.wait();
  const std::vector<TreeEntry> expected = packableEntries(tree_->path(), false);
  EXPECT_TRUE(packedAsExpected(result, {.out = entryLines(expected, Verbosity::normal),
                                        .archive = archive(),
                                        .entries = expected,
                                        .compareContents = false}));
  EXPECT_EQ(namesIn(out_.path()), std::vector<std::string>{"x.pak"});
}

// Where it has them, the new archive has no name until it is complete, so that even a kill
// that cannot be caught leaves nothing behind.
TEST_F(CliSlowRun, WritesAnUnnamedFileThatAKillLeavesNoTraceOf) {
  VADERO_NOT_UNDER_LAUNCHER("unnamed files are Linux's");
  const Snapshot before = backdatedSnapshot(out_.path(), DirectoryTimes::ignored);
  RunningProcess running = start();
  ASSERT_TRUE(running.waitUntil(
      [&] { return unnamedFileSize(running.pid(), out_.path()).value_or(0) > 0; }, patience));
  EXPECT_EQ(namesIn(out_.path()), std::vector<std::string>{"x.pak"});

  ASSERT_TRUE(running.sendSignal(SIGKILL));
  EXPECT_TRUE(running.wait().killedBy(SIGKILL));
  EXPECT_TRUE(unchanged(before, takeSnapshot(out_.path(), DirectoryTimes::ignored)));
}

struct SignalCase : NamedCase {
  int signal;
};

class CliInterrupted : public CliSlowRun, public testing::WithParamInterface<SignalCase> {};

// With a named temporary file, which the signal must remove.
TEST_P(CliInterrupted, EndsByTheSignalAndLeavesTheOldArchive) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX signals");
  const Snapshot before = backdatedSnapshot(out_.path(), DirectoryTimes::ignored);
  RunningProcess running = startNamed();
  ASSERT_TRUE(running.waitUntil([&] { return temporaryWithData().has_value(); }, patience));

  ASSERT_TRUE(running.sendSignal(GetParam().signal));
  const ProcessResult result = running.wait();

  EXPECT_TRUE(result.killedBy(GetParam().signal));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(unchanged(before, takeSnapshot(out_.path(), DirectoryTimes::ignored)));
  EXPECT_TRUE(wellFormed(archive()));
}

// While the question waits for an answer that does not come: standard input is a FIFO that
// vadero itself holds open for writing, so its read waits for ever.
TEST_P(CliInterrupted, AtTheQuestionEndsByTheSignalAndLeavesTheOldArchive) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX signals");
  const Snapshot before = backdatedSnapshot(out_.path(), DirectoryTimes::ignored);
  std::vector<std::string> command{
      "/bin/sh", "-c", "mkfifo \"$1\" && exec 0<>\"$1\" && rm \"$1\" && shift && exec \"$@\"", "sh",
      (out_ / "answer").native()};
  for (const std::string& word : withNamedTemporary({"-c", archive(), tree_->path()})) {
    command.push_back(word);
  }
  RunningProcess running(command);
  // Asleep with its temporary file made: waiting for the answer.
  ASSERT_TRUE(running.waitUntil(
      [&] {
        return !temporaryFilesFor(out_.path(), "x.pak").empty() &&
               processState(running.pid()) == 'S';
      },
      patience));

  ASSERT_TRUE(running.sendSignal(GetParam().signal));
  const ProcessResult result = running.wait();

  EXPECT_TRUE(result.killedBy(GetParam().signal)) << result.describe();
  EXPECT_EQ(result.out, question(archive().native()));
  EXPECT_TRUE(unchanged(before, takeSnapshot(out_.path(), DirectoryTimes::ignored)));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliInterrupted,
    testing::Values(SignalCase{{"SIGINT"}, SIGINT}, SignalCase{{"SIGTERM"}, SIGTERM},
                    SignalCase{{"SIGHUP"}, SIGHUP}, SignalCase{{"SIGPIPE"}, SIGPIPE},
                    SignalCase{{"SIGQUIT"}, SIGQUIT}, SignalCase{{"SIGALRM"}, SIGALRM},
                    SignalCase{{"SIGXCPU"}, SIGXCPU}, SignalCase{{"SIGVTALRM"}, SIGVTALRM},
                    SignalCase{{"SIGPROF"}, SIGPROF}, SignalCase{{"SIGUSR1"}, SIGUSR1},
                    SignalCase{{"SIGUSR2"}, SIGUSR2}),
    caseName);

// A reader that has gone away (the other end of a closed pipe) is found out before the
// finished archive takes its place: the run ends by SIGPIPE and the old archive stands.
TEST(CliClosedOutput, EndsTheRunBeforeTheArchiveIsReplaced) {
  VADERO_NOT_UNDER_LAUNCHER("SIGPIPE");
  ScratchDir tree;
  ASSERT_TRUE(writeFile(tree / "a", "one"));
  ASSERT_TRUE(writeFile(tree / "x.pak", emptyArchive()));
  const Snapshot before = backdatedSnapshot(tree.path(), DirectoryTimes::ignored);
  ScratchDir work;
  // The pipe's reader, true, is long gone when vadero first writes to it.
  std::vector<std::string> command{"/bin/sh", "-c",
                                   "exec 3>\"$1\"; shift; (sleep 0.5; \"$@\"; echo $? >&3) | true",
                                   "sh", (work / "status").native()};
  for (const std::string& word : vaderoCommand()) {
    command.push_back(word);
  }
  command.insert(command.end(), {"-cf", "x.pak", tree.path().native()});
  ASSERT_TRUE(runProcess(command).exitedWith(0));

  EXPECT_EQ(readFile(work / "status"), "141\n");  // 128 + SIGPIPE
  EXPECT_TRUE(unchanged(before, takeSnapshot(tree.path(), DirectoryTimes::ignored)));
}

struct LimitCase : NamedCase {
  const char* word;
  std::uint64_t fromStart;  // the limit, in bytes from the start...
  std::uint64_t fromEnd;    // ...or this many bytes short of the complete archive
  bool fits;
};

// A tree whose archive is a few MiB, so that it is written in several pieces: a limit can
// fall in the first piece, in a later one, or in the directory table at the end.
class CliFileSizeLimit : public testing::TestWithParam<LimitCase> {
 protected:
  static void SetUpTestSuite() {
    tree_ = std::make_unique<ScratchDir>();
    PseudoRandomBytes random(11);
    ASSERT_TRUE(writeFile(*tree_ / "a.bin", random.next(3 << 20)));
    ASSERT_TRUE(writeFile(*tree_ / "b.txt", "beta"));
    ASSERT_TRUE(writeFile(*tree_ / "c.txt", "gamma"));
  }
  static void TearDownTestSuite() { tree_.reset(); }

  static std::unique_ptr<ScratchDir> tree_;
};

std::unique_ptr<ScratchDir> CliFileSizeLimit::tree_;

TEST_P(CliFileSizeLimit, StopsTheRunAndLeavesTheOldArchive) {
  VADERO_NOT_UNDER_LAUNCHER("file size limits are POSIX resource limits");
  const LimitCase& c = GetParam();
  const std::vector<TreeEntry> expected = packableEntries(tree_->path(), false);
  const std::string lines = entryLines(expected, verbosityOf(c.word));

  // The size of the complete archive, from a run without a limit.
  ScratchDir measure;
  ASSERT_TRUE(endedWith(runVadero({"-c", measure / "x.pak", tree_->path()}), 0,
                        entryLines(expected, Verbosity::normal)));
  std::error_code error;
  const std::uint64_t fullSize = fs::file_size(measure / "x.pak", error);
  ASSERT_FALSE(error);
  ASSERT_GT(fullSize, c.fromEnd);
  const std::uint64_t limit = c.fromStart != 0 ? c.fromStart : fullSize - c.fromEnd;
  ASSERT_LE(limit, fullSize);

  ScratchDir out;
  const fs::path archive = out / "x.pak";
  ASSERT_TRUE(writeFile(archive, emptyArchive()));
  const Snapshot before = backdatedSnapshot(out.path(), DirectoryTimes::ignored);

  const ProcessResult result =
      runVadero({c.word, archive, tree_->path()}, {.fileSizeLimit = static_cast<rlim_t>(limit)});

  if (c.fits) {
    EXPECT_TRUE(packedAsExpected(result, {.out = lines, .archive = archive, .entries = expected}));
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"x.pak"});
    return;
  }
  ASSERT_TRUE(result.exitedWith(1));
  EXPECT_EQ(result.err, "");
  if (verbosityOf(c.word) == Verbosity::silent) {
    EXPECT_EQ(result.out, "");
  } else {
    // Entry lines, then the error as the last line.
    const std::string error =
        "Error: Cannot write archive " + archive.native() + ": File too large.\n";
    ASSERT_TRUE(result.out.ends_with(error)) << result.out;
    const std::string head = result.out.substr(0, result.out.size() - error.size());
    EXPECT_TRUE(lines.starts_with(head) && (head.empty() || head.ends_with('\n'))) << result.out;
  }
  EXPECT_TRUE(unchanged(before, takeSnapshot(out.path(), DirectoryTimes::ignored)));
}

INSTANTIATE_TEST_SUITE_P(Limits, CliFileSizeLimit,
                         testing::Values(LimitCase{"OneByte", "-cf", 1, 0, false},
                                         LimitCase{"InALaterPiece", "-cf", (3 << 20) / 2, 0, false},
                                         LimitCase{"InALaterPieceSilent", "-cfs", (3 << 20) / 2, 0,
                                                   false},
                                         LimitCase{"LastByteOfTheTable", "-cfv", 0, 1, false},
                                         LimitCase{"ExactlyTheArchive", "-cf", 0, 0, true}),
                         caseName);

}  // namespace
}  // namespace vadero::test::vadero_e2e
