/*
 * Checks the process runner by starting small real programs, mostly `sh -c` scripts, and comparing
 * the bytes and the ending it reports with what each script is known to produce. The first group
 * goes through runProcess, which returns only once the child is over; the RunningProcess group
 * keeps the child in hand, so there waiting, signalling and collecting happen in that order. The
 * last group is about how the vadero command line is put together and retried. It is steered
 * through environment variables, which belong to the whole test process, so those tests change
 * them through ScopedEnvironment and leave nothing behind for the next test.
 */
#include "tests/support/process.hpp"

#include "tests/support/fixtures.hpp"
#include "tests/support/privileges.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace vadero::test {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> shell(const std::string& script) { return {"sh", "-c", script}; }

// Follows symbolic links and takes any stat failure as "not there", which suits a condition that
// is polled until it turns true.
bool fileExists(const std::filesystem::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// The shell's printf turns the octal escape \000 into a zero byte, so the output is three bytes
// long. The expected string is given its length because the constructor from a plain literal would
// stop after "a".
TEST(RunProcess, CapturesExactOutputAndExitCode) {
  const ProcessResult result = runProcess(shell("printf 'a\\000b'; printf 'oops' >&2; exit 3"));
  ASSERT_TRUE(result.ran()) << result.error;
  EXPECT_TRUE(result.exitedWith(3));
  EXPECT_EQ(result.out, std::string("a\0b", 3));
  EXPECT_EQ(result.err, "oops");
  EXPECT_EQ(result.killSignal, std::nullopt);
}

// `$$` is the shell's own process ID, so the child itself dies of the signal. That must show as
// killSignal alone, not as a shell-style exit code such as 143 (128 + 15).
TEST(RunProcess, ReportsTheSignalThatEndedIt) {
  const ProcessResult result = runProcess(shell("kill -TERM $$"));
  EXPECT_TRUE(result.killedBy(SIGTERM));
  EXPECT_EQ(result.exitCode, std::nullopt);
}

TEST(RunProcess, ReportsAProgramThatCannotRun) {
  ScratchDir scratch;
  // A bare name is looked up on PATH, while one with a slash is used as a path, so the two fail in
  // different ways.
  for (const std::string& program :
       {std::string("vadero-no-such-program"), (scratch / "missing").native()}) {
    const ProcessResult result = runProcess({program});
    EXPECT_FALSE(result.ran());
    // Looks for the last path component only. For the bare name rfind gives npos, and npos + 1
    // wraps to 0, so the whole name is searched for.
    EXPECT_NE(result.error.find(program.substr(program.rfind('/') + 1)), std::string::npos)
        << result.error;
    EXPECT_FALSE(result.exitedWith(0));
  }
}

TEST(RunProcess, GivesStandardInputAsAsked) {
  const struct {
    std::string what;
    RunOptions options;
    std::string out;  // what `cat` copies, or how descriptor 0 looks
  } cases[] = {
      {"bytes",
       {.input = Stdin::bytes, .inputBytes = std::string("in\0put", 6)},
       std::string("in\0put", 6)},
      {"nothing", {}, ""},
      {"/dev/null", {.input = Stdin::nullDevice}, "/dev/null\n"},
      {"closed", {.input = Stdin::closed}, "closed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An unfed descriptor 0 is examined rather than read. `$$` still names the shell inside
    // readlink's command line, so the link read is the shell's own descriptor; with none there
    // readlink fails and "closed" is printed.
    const std::string script = c.options.input == Stdin::bytes
                                   ? "cat"
                                   : "readlink /proc/$$/fd/0 2>/dev/null || echo closed";
    const ProcessResult result = runProcess(shell(script), c.options);
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.out, c.out);
  }
}

// tee writes everything to both pipes while the input is still coming: a runner that fed
// all input before reading, or read one stream to its end first, would block forever.
TEST(RunProcess, FeedsAndDrainsMuchDataAtOnce) {
  const std::string input = PseudoRandomBytes(5).next(8 << 20);
  // The timeout turns a deadlock between the pipes into a failed test instead of a hung one.
  const ProcessResult result =
      runProcess(shell("tee /dev/stderr"), {.inputBytes = input, .timeout = milliseconds(60'000)});
  EXPECT_TRUE(result.exitedWith(0));
  // Compared inside EXPECT_TRUE so that a mismatch prints a size and not 8 MiB of random bytes.
  EXPECT_TRUE(result.out == input) << result.out.size() << " bytes out";
  EXPECT_TRUE(result.err == input) << result.err.size() << " bytes on standard error";
}

// The input, 1 MiB, is more than a Linux pipe holds by default (64 KiB), so some is still
// unwritten when head exits. Writing to a pipe with no reader brings SIGPIPE or EPIPE, and neither
// may end the test or spoil the result.
TEST(RunProcess, StopsFeedingAChildThatStopsReading) {
  const ProcessResult result =
      runProcess(shell("head -c 1"), {.inputBytes = std::string(1 << 20, 'x')});
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.out, "x");
}

// A descriptor that slipped through would add a line: were it number 3, the directory ls reads
// would become 4 and the list would end in "3\n4\n".
TEST(RunProcess, PassesOnlyTheStandardStreams) {
  const int leaked = open("/dev/null", O_RDONLY);  // without O_CLOEXEC, as a careless caller might
  ASSERT_GE(leaked, 0);
  const ProcessResult result = runProcess(shell("exec ls /proc/self/fd"));
  close(leaked);
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.out, "0\n1\n2\n3\n");  // 3 is the directory ls is reading
}

TEST(RunProcess, RunsInTheGivenDirectory) {
  ScratchDir scratch;
  const ProcessResult result = runProcess({"pwd"}, {.workingDirectory = scratch.path()});
  EXPECT_TRUE(result.exitedWith(0));
  // canonical resolves symbolic links, in case the scratch directory is reached through one, to
  // match the physical path that pwd prints.
  EXPECT_EQ(result.out, std::filesystem::canonical(scratch.path()).native() + "\n");

  // A directory that cannot be entered counts as a program that never ran, so it appears in
  // `error` and not as an exit code.
  const ProcessResult missing = runProcess({"pwd"}, {.workingDirectory = scratch / "missing"});
  EXPECT_FALSE(missing.ran());
  EXPECT_NE(missing.error.find("missing"), std::string::npos) << missing.error;
}

TEST(RunProcess, SetsVariablesInTheChildOverWhatItInherits) {
  ASSERT_EQ(setenv("VADERO_TEST_INHERITED", "from the test", 1), 0);
  // PATH is printed too, to show that variables not named in the options still reach the child.
  const ProcessResult result =
      runProcess({"/bin/sh", "-c", "echo \"$VADERO_TEST_INHERITED|$VADERO_TEST_SET|$PATH\""},
                 {.environment = {{"VADERO_TEST_INHERITED", "replaced"}, {"VADERO_TEST_SET", ""}}});
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.out, "replaced||" + std::string(std::getenv("PATH")) + "\n");
  EXPECT_STREQ(std::getenv("VADERO_TEST_INHERITED"), "from the test");
  unsetenv("VADERO_TEST_INHERITED");
}

TEST(RunProcess, SetsLimitsInTheChildOnly) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The shell reports limits in its own units: 1 << 20 bytes are 2048 blocks of 512, 4 << 20 are
  // 4096 KiB and 512 << 20 are 524288 KiB.
  const struct {
    std::string what;
    RunOptions options;
    std::string script;
    std::string out;
  } cases[] = {
      {"file size", {.fileSizeLimit = 1 << 20}, "ulimit -f", "2048\n"},  // in 512-byte blocks
      {"open files", {.openFilesLimit = 64}, "ulimit -n", "64\n"},
      {"stack", {.stackLimit = 4 << 20}, "ulimit -s", "4096\n"},                     // in KiB
      {"address space", {.addressSpaceLimit = 512 << 20}, "ulimit -v", "524288\n"},  // in KiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult result = runProcess(shell(c.script), c.options);
    EXPECT_TRUE(result.exitedWith(0));
    EXPECT_EQ(result.out, c.out);
  }
  // If limits were set before the fork, the test process would be left with 64 open files here,
  // and so would every test after it.
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

TEST(RunProcess, WritingPastTheFileSizeLimitKillsUnlessSigxfszIsIgnored) {
  ScratchDir scratch;
  // exec makes head the child itself. Otherwise the signal would kill head only, and the shell
  // would exit normally with a status above 128.
  const auto write = shell("exec head -c 10000 /dev/zero > big");
  const ProcessResult killed =
      runProcess(write, {.workingDirectory = scratch.path(), .fileSizeLimit = 4096});
  EXPECT_TRUE(killed.killedBy(SIGXFSZ));

  const ProcessResult refused = runProcess(
      write,
      {.workingDirectory = scratch.path(), .fileSizeLimit = 4096, .ignoredSignals = {SIGXFSZ}});
  EXPECT_TRUE(refused.exitedWith(1));
  // `>` truncates the file left by the first run, so this size is the second run's: writing
  // stopped at 4096 of the 10000 bytes.
  EXPECT_EQ(std::filesystem::file_size(scratch / "big"), 4096u);
}

TEST(RunProcess, KillsAChildThatRunsOutOfTime) {
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = runProcess({"sleep", "30"}, {.timeout = milliseconds(200)});
  EXPECT_TRUE(result.timedOut);
  EXPECT_TRUE(result.killedBy(SIGKILL));
  // Far below the 30 seconds sleep asks for, yet far above the 200 ms timeout, so a slow machine
  // still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProcess, RunsAsNobodyThroughSetpriv) {
  ASSERT_TRUE(setprivAvailable());
  VADERO_NEEDS_ROOT("to become nobody");
  const ProcessResult result = runProcess(shell("id -u; id -g; id -G"), {.asNobody = true});
  EXPECT_TRUE(result.exitedWith(0));
  // The single number from `id -G` shows that no supplementary group of root's was kept.
  EXPECT_EQ(result.out, "65534\n65534\n65534\n");
}

TEST(RunProcess, NobodyCanWorkInAScratchDirGivenToIt) {
  ASSERT_TRUE(setprivAvailable());
  VADERO_NEEDS_ROOT("to become nobody");
  ScratchDir scratch;
  ASSERT_TRUE(makeNestedDirs(scratch.path(), 1));
  ASSERT_TRUE(scratch.giveToNobody());
  const ProcessResult result =
      runProcess(shell("echo made > d/f"), {.workingDirectory = scratch.path(), .asNobody = true});
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(readFile(scratch / "d/f"), "made\n");
}

// The child writes more than a pipe holds before it signals readiness, so waiting must drain.
TEST(RunningProcess, WaitsForAConditionThenTakesASignal) {
  ScratchDir scratch;
  // `ready` appears only after head has written all its bytes. exec then gives sleep the shell's
  // process ID, so the signal reaches it and no grandchild stays behind holding the output pipes.
  RunningProcess child(shell("head -c 1000000 /dev/zero; touch ready; exec sleep 30"),
                       {.workingDirectory = scratch.path()});
  ASSERT_TRUE(child.waitUntil([&] { return fileExists(scratch / "ready"); }, milliseconds(20'000)));
  child.waitFor(milliseconds(20));
  ASSERT_TRUE(child.sendSignal(SIGTERM));
  const ProcessResult result = child.wait();
  EXPECT_TRUE(result.killedBy(SIGTERM));
  EXPECT_EQ(result.out.size(), 1000000u);
}

TEST(RunningProcess, SaysWhenTheChildEndedFirst) {
  RunningProcess child({"true"});
  // The condition never holds, so a quick return can only come from the child's end. The exit
  // status noticed here must still be there for wait() below.
  const testing::AssertionResult waited =
      child.waitUntil([] { return false; }, milliseconds(20'000));
  EXPECT_FALSE(waited);
  EXPECT_NE(std::string(waited.message()).find("ended"), std::string::npos) << waited.message();
  EXPECT_FALSE(child.sendSignal(SIGTERM));
  EXPECT_TRUE(child.wait().exitedWith(0));
}

// The inner block's end destroys the RunningProcess while sleep still runs; the pid is copied out
// first for the check. Signal 0 delivers nothing and only asks whether the process exists.
TEST(RunningProcess, KillsAChildLeftRunning) {
  pid_t pid = -1;
  {
    RunningProcess child({"sleep", "30"});
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_NE(kill(pid, 0), 0);  // reaped, so not even a zombie is left
}

// Sets an environment variable for one test and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      // Copied before setenv runs, which may invalidate the pointer that getenv returned.
      old_ = old;
    }
    setenv(name, value, 1);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  // Empty when the variable was not set, which the destructor restores by unsetting it. A variable
  // that was set to "" is put back as "".
  std::optional<std::string> old_;
};

TEST(VaderoCommand, PutsTheLauncherBeforeTheBinaryFromTheEnvironment) {
  const ScopedEnvironment binary("VADERO_BINARY", "/opt/vadero.exe");
  {
    // Leading, trailing and repeated blanks, tabs included, must not yield empty words.
    const ScopedEnvironment launcher("VADERO_LAUNCHER", " wine64 \t--quiet ");
    EXPECT_EQ(vaderoCommand(), (std::vector<std::string>{"wine64", "--quiet", "/opt/vadero.exe"}));
    EXPECT_TRUE(launcherInUse());
  }
  // A launcher made of blanks alone counts as none.
  const ScopedEnvironment noLauncher("VADERO_LAUNCHER", " ");
  EXPECT_EQ(vaderoCommand(), std::vector<std::string>{"/opt/vadero.exe"});
  EXPECT_FALSE(launcherInUse());
}

TEST(VaderoCommand, RunsWhatItNamesWithTheArguments) {
  const ScopedEnvironment binary("VADERO_BINARY", "/opt/vadero");
  // echo stands in for a launcher and prints the command line it was handed instead of running it.
  const ScopedEnvironment launcher("VADERO_LAUNCHER", "echo launched");
  const ProcessResult result = runVadero({"a", "b c"});
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.out, "launched /opt/vadero a b c\n");
}

struct LaunchCase {
  const char* name;
  // The launcher's script after it has counted its run in the file "$runs"; "$@" is the
  // program and its arguments. Shell built-ins only, so that a run ends within milliseconds.
  const char* script;
  int runs;  // how often the launcher is started
  int status;
};

class LauncherEndingUnheard : public testing::TestWithParam<LaunchCase> {};

// A launcher that ends a run at once with status 1 and no word gets one more try; any other
// ending, or a second such one, is what the test sees.
TEST_P(LauncherEndingUnheard, IsTriedOnceMore) {
  const LaunchCase& c = GetParam();
  ScratchDir scratch;
  const std::filesystem::path counter = scratch / "runs";
  const std::filesystem::path script = scratch / "launcher";
  // Each start appends one newline to the counter file, so its size in bytes is the number of
  // starts.
  ASSERT_TRUE(writeFile(
      script, "#!/bin/sh\nruns='" + counter.string() + "'\necho >>\"$runs\"\n" + c.script + "\n"));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // The program behind the launcher is `true`, so a script that reaches `exec "$@"` ends with
  // status 0.
  const ScopedEnvironment binary("VADERO_BINARY", "true");
  // The launcher is split on blanks, so the scratch directory's path must contain none.
  const ScopedEnvironment launcher("VADERO_LAUNCHER", script.c_str());
  const ProcessResult result = runVadero({});
  EXPECT_TRUE(result.exitedWith(c.status));
  EXPECT_EQ(readFile(counter).value_or("").size(), static_cast<std::size_t>(c.runs));
}

// The first case leaves a marker file and fails; the second start finds the marker and runs the
// program, giving 2 runs and status 0. The last three each miss one condition for a retry:
// silence, status 1, or ending at once.
INSTANTIATE_TEST_SUITE_P(
    Launches, LauncherEndingUnheard,
    testing::Values(
        LaunchCase{"FailsOnceThenRuns",
                   "[ -e \"$runs.tried\" ] || { : >\"$runs.tried\"; exit 1; }; exec \"$@\"", 2, 0},
        LaunchCase{"FailsEveryTime", "exit 1", 2, 1},
        LaunchCase{"SaysWhy", "echo cannot start >&2; exit 1", 1, 1},
        LaunchCase{"EndsOtherwise", "exit 3", 1, 3},
        LaunchCase{"TakesLongerThanAnyLaunch", "sleep 0.1; exit 1", 1, 1}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vadero::test
