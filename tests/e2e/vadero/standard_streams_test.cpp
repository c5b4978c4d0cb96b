// Standard streams that are closed or fail: a closed stream never receives the archive, and
// a standard output that cannot be written stops the run before the archive is replaced,
// with one line on standard error.

#include "tests/support/e2e.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <thread>

namespace vadero::test::vadero_e2e {
namespace {

using namespace std::chrono_literals;

// Runs vadero through `sh -c script`, where the script ends by running "$@", the vadero
// command line, with the descriptors it sets up. `scriptArguments` come first in "$@", for
// the script to shift away.
ProcessResult runVaderoInShell(const std::string& script, const std::vector<std::string>& arguments,
                               const RunOptions& options,
                               const std::vector<std::string>& scriptArguments = {}) {
  std::vector<std::string> command{"/bin/sh", "-c", script, "sh"};
  command.insert(command.end(), scriptArguments.begin(), scriptArguments.end());
  for (const std::string& word : vaderoCommand()) {
    command.push_back(word);
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, options);
}

// A tree with two files and, beside them, an archive of an empty directory in its way.
class CliStreams : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant(scratch_.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}, {"dir/b", "b"}}));
    ASSERT_TRUE(writeFile(archive(), emptyArchive()));
  }

  fs::path archive() const { return scratch_ / "dir" / "x.pak"; }
  std::vector<TreeEntry> packable() const {
    return packableEntries(scratch_ / "dir", false, {"x.pak"});
  }

  ScratchDir scratch_;
};

struct ClosedCase : NamedCase {
  const char* word;
  const char* closing;  // the shell's redirections that close streams
  int status;
  bool replaced;    // else the old archive stays
  std::string out;  // what reaches standard output; "@lines": the entry lines
};

class CliClosedStreams : public CliStreams, public testing::WithParamInterface<ClosedCase> {};

// A stream closed at the start is the null device for the run: the archive is written to its
// own file and holds exactly the tree, whatever the run prints.
TEST_P(CliClosedStreams, NeverBecomeTheArchive) {
  VADERO_NOT_UNDER_LAUNCHER("the Windows build gets its standard handles from wine");
  const ClosedCase& c = GetParam();
  const ProcessResult result =
      runVaderoInShell(std::string("exec \"$@\" ") + c.closing, {c.word, "x.pak", "dir"},
                       {.workingDirectory = scratch_.path()});

  EXPECT_TRUE(endedWith(result, c.status,
                        c.out == "@lines" ? entryLines(packable(), Verbosity::normal) : c.out));
  if (c.replaced) {
    EXPECT_TRUE(archiveHolds(archive(), packable()));
  } else {
    EXPECT_EQ(readFile(archive()), emptyArchive());
  }
  EXPECT_EQ(namesIn(scratch_ / "dir"), (std::vector<std::string>{"a.txt", "b", "x.pak"}));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CliClosedStreams,
    testing::Values(ClosedCase{{"InputAndOutput"}, "-cf", "<&- >&-", 0, true, ""},
                    ClosedCase{{"InputAndOutputVerbose"}, "-cfv", "<&- >&-", 0, true, ""},
                    ClosedCase{{"All"}, "-cf", "<&- >&- 2>&-", 0, true, ""},
                    ClosedCase{{"Output"}, "-cf", ">&-", 0, true, ""},
                    ClosedCase{{"Error"}, "-cf", "2>&-", 0, true, "@lines"},
                    // Closed input is an input at its end: the question gets no answer.
                    ClosedCase{{"InputAtTheQuestion"},
                               "-c",
                               "<&-",
                               1,
                               false,
                               "x.pak already exists. Overwrite? (y/n/a):\n"
                               "Error: No answer; archive not written.\n"},
                    ClosedCase{{"InputAndOutputAtTheQuestion"}, "-c", "<&- >&-", 1, false, ""}),
    caseName);

// Makes the standard output of "$@" a pipe whose reader has gone, without any timing: a
// FIFO opened for reading and writing, then for writing, then its only reader closed.
constexpr const char* kFull = "shift && exec \"$@\" >/dev/full";
constexpr const char* kGoneReader =
    "mkfifo \"$1\" && exec 5<>\"$1\" 6>\"$1\" 5<&- && shift && exec \"$@\" >&6 6>&-";

struct FailedOutputCase : NamedCase {
  std::vector<std::string> arguments;
  const char* script;  // given the path of a FIFO that does not exist yet, then vadero's command
  std::vector<int> ignoredSignals;
  int status;
  std::string reason;  // empty: nothing was written to standard output, so nothing failed
  // Why the case cannot run under a launcher; nothing when it can.
  const char* notUnderLauncher = nullptr;
};

class CliFailedOutput : public CliStreams, public testing::WithParamInterface<FailedOutputCase> {};

// The run stops as for a failed archive write: the old archive stays, no temporary file is
// left, and standard error says why in one line.
TEST_P(CliFailedOutput, StopsTheRunAndSaysSoOnStandardError) {
  const FailedOutputCase& c = GetParam();
  if (c.notUnderLauncher) VADERO_NOT_UNDER_LAUNCHER(c.notUnderLauncher);
  const Snapshot before = backdatedSnapshot(scratch_ / "dir", DirectoryTimes::ignored);

  const ProcessResult result = runVaderoInShell(c.script, c.arguments,
                                                {.input = Stdin::nullDevice,
                                                 .workingDirectory = scratch_.path(),
                                                 .ignoredSignals = c.ignoredSignals},
                                                {(scratch_ / "fifo").native()});

  ASSERT_TRUE(result.exitedWith(c.status)) << result.describe();
  EXPECT_EQ(result.out, "");
  if (c.reason.empty()) {
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(archiveHolds(archive(), packable()));
    return;
  }
  EXPECT_EQ(result.err, std::string("Error: Cannot write standard output: ") + c.reason + ".\n");
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch_ / "dir", DirectoryTimes::ignored)));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliFailedOutput,
    testing::Values(
        FailedOutputCase{{"Full"}, {"-cf", "x.pak", "dir"}, kFull, {}, 1, fullDeviceReason()},
        FailedOutputCase{
            {"FullVerbose"}, {"-cfv", "x.pak", "dir"}, kFull, {}, 1, fullDeviceReason()},
        FailedOutputCase{
            {"FullAtTheQuestion"}, {"-c", "x.pak", "dir"}, kFull, {}, 1, fullDeviceReason()},
        FailedOutputCase{{"FullListing"}, {"-l", "x.pak", "dir"}, kFull, {}, 1, fullDeviceReason()},
        FailedOutputCase{{"GoneReaderSigpipeIgnored"},
                         {"-cf", "x.pak", "dir"},
                         kGoneReader,
                         {SIGPIPE},
                         1,
                         "Broken pipe",
                         "a FIFO's reader gone and SIGPIPE"},
        // A silent run prints nothing, so its output cannot fail.
        FailedOutputCase{{"FullSilent"}, {"-cfs", "x.pak", "dir"}, kFull, {}, 0, ""},
        // The usage text asked for fails the run; a misused command line stays misuse.
        FailedOutputCase{{"UsageAskedFor"}, {}, kFull, {}, 1, fullDeviceReason()},
        FailedOutputCase{{"UsageForMisuse"}, {"-x"}, kFull, {}, 2, fullDeviceReason()}),
    caseName);

// A non-blocking standard output that is full is waited on: the run goes on once the reader
// catches up, and every line arrives.
TEST(CliNonBlockingOutput, IsWaitedOnWhenFull) {
  VADERO_NOT_UNDER_LAUNCHER("needs a POSIX non-blocking pipe");
  ScratchDir scratch;
  std::vector<Planted> nodes{{"dir/", ""}};
  for (int i = 0; i < 12000; ++i) {
    nodes.push_back({"dir/file" + std::to_string(i), ""});
  }
  ASSERT_TRUE(plant(scratch.path(), nodes));
  const std::string expected =
      entryLines(packableEntries(scratch / "dir", false), Verbosity::normal);
  ASSERT_GT(expected.size(), 2u << 16);  // more than a pipe holds

  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  std::vector<std::string> command = vaderoCommand();
  ASSERT_FALSE(command.empty());
  command.insert(command.end(), {"-cf", (scratch / "x.pak").native(), (scratch / "dir").native()});
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);

  // Read nothing until the pipe is full and the run has met it: it then waits (sleeps), or
  // has ended when it took the full pipe for a failure.
  int pending = 0;
  for (auto waited = 0ms; waited < 60s; waited += 10ms) {
    const char state = processState(pid);
    if (ioctl(pipeEnds[0], FIONREAD, &pending) != 0 || state == 'Z' ||
        (pending >= 60000 && state == 'S')) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(pending, 60000);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(out == expected) << out.size() << " bytes of output instead of " << expected.size()
                               << "; the last ones: "
                               << out.substr(out.size() - std::min<std::size_t>(out.size(), 200));
  EXPECT_TRUE(archiveHolds(scratch / "x.pak", packableEntries(scratch / "dir", false)));
}

}  // namespace
}  // namespace vadero::test::vadero_e2e
