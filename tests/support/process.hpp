#pragma once

// Runs a program the way a user would from a shell, and collects exactly what it wrote and
// how it ended. POSIX only. Output is drained while input is fed, so a child that writes a
// lot never blocks against the test.

#include "tests/support/unique_fd.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vadero::test {

enum class Stdin {
  bytes,       // a pipe fed with RunOptions::inputBytes, then closed (empty: at end at once)
  closed,      // no descriptor 0 at all
  nullDevice,  // /dev/null
};

// Every member has a default, so that `{.input = Stdin::closed}` names only what differs.
struct RunOptions {
  Stdin input = Stdin::bytes;
  std::string inputBytes{};
  std::filesystem::path workingDirectory{};  // empty: this process's own
  // Limits set, soft and hard alike, in the child only.
  std::optional<rlim_t> fileSizeLimit{};      // RLIMIT_FSIZE, bytes
  std::optional<rlim_t> openFilesLimit{};     // RLIMIT_NOFILE
  std::optional<rlim_t> stackLimit{};         // RLIMIT_STACK, bytes
  std::optional<rlim_t> addressSpaceLimit{};  // RLIMIT_AS, bytes
  // Set to SIG_IGN in the child, which exec keeps; every other signal starts at its default.
  // SIGXFSZ here turns a write past fileSizeLimit into an EFBIG error instead of a kill.
  std::vector<int> ignoredSignals{};
  // Variables set in the child's environment, over what it inherits from the test.
  std::vector<std::pair<std::string, std::string>> environment{};
  // Run through `setpriv --reuid=65534 --regid=65534 --clear-groups`; needs root.
  bool asNobody = false;
  // Past this the child gets SIGKILL and the result says timedOut.
  std::optional<std::chrono::milliseconds> timeout{};
};

struct ProcessResult {
  std::string error{};              // why the program could not be run; empty when it ran
  std::string out{};                // standard output, byte for byte
  std::string err{};                // standard error, byte for byte
  std::optional<int> exitCode{};    // when it exited
  std::optional<int> killSignal{};  // when a signal ended it
  bool timedOut = false;

  bool ran() const { return error.empty(); }
  testing::AssertionResult exitedWith(int code) const;
  testing::AssertionResult killedBy(int signal) const;
  // How it ended and the start of its standard error, for failure messages.
  std::string describe() const;
};

// A child started and not yet collected. Waiting, signalling and collecting go through it;
// if it is dropped while the child still runs, the child is killed and reaped.
class RunningProcess {
 public:
  explicit RunningProcess(const std::vector<std::string>& command, const RunOptions& options = {});
  RunningProcess(RunningProcess&& other) noexcept;
  RunningProcess& operator=(RunningProcess&&) = delete;
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  ~RunningProcess();

  // Keeps feeding and draining the child until `condition` holds; fails when `limit` passes
  // first or the child ends first.
  testing::AssertionResult waitUntil(const std::function<bool()>& condition,
                                     std::chrono::milliseconds limit);
  // Lets time pass while feeding and draining the child; returns early if it ends.
  void waitFor(std::chrono::milliseconds duration);
  // Fails when the child was never started or has already ended.
  testing::AssertionResult sendSignal(int signal);
  // Waits for the child to end (or for the timeout) and returns everything collected.
  ProcessResult wait();

  pid_t pid() const { return pid_; }

 private:
  RunningProcess() = default;  // never started; result_.error says why
  friend RunningProcess startVadero(const std::vector<std::string>& arguments,
                                    const RunOptions& options);
  friend RunningProcess startProgram(std::vector<std::string> command, std::string_view program,
                                     const std::vector<std::string>& arguments,
                                     const RunOptions& options);

  void start(const std::vector<std::string>& command, const RunOptions& options);
  void adopt(pid_t pid, detail::UniqueFd input, detail::UniqueFd out, detail::UniqueFd err,
             const RunOptions& options);
  void pump(std::chrono::milliseconds maxWait);
  void writeInput();
  void reapIfEnded();
  void drainAfterEnd();
  void killIfTimedOut();

  pid_t pid_ = -1;
  bool ended_ = true;
  detail::UniqueFd inputFd_;
  detail::UniqueFd outFd_;
  detail::UniqueFd errFd_;
  std::string input_;
  std::size_t inputWritten_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  ProcessResult result_;
};

ProcessResult runProcess(const std::vector<std::string>& command, const RunOptions& options = {});

// `command` under `strace -f -o traceFile` with these options. LeakSanitizer cannot work under
// a tracer, so a sanitized build is told not to try.
std::vector<std::string> underStrace(const std::vector<std::string>& straceOptions,
                                     const std::vector<std::string>& command,
                                     const std::string& traceFile = "/dev/null");
// Whether strace runs here: a test that needs it fails without it, rather than skip.
testing::AssertionResult straceAvailable();

// What runs vadero: VADERO_BINARY from the environment, or else the path compiled in as
// VADERO_BINARY; preceded by VADERO_LAUNCHER split on blanks (e.g. "wine64") when that is
// set. Empty when no path to vadero is known.
std::vector<std::string> vaderoCommand();
// Whether VADERO_LAUNCHER puts something in front, e.g. a Windows build under wine: then
// cases about Linux behaviour do not apply.
bool launcherInUse();

// The reason a write to a full device (/dev/full) fails with, as a message of the programs
// gives it: the system's text for ENOSPC, or under a launcher wine's for Windows' disk full.
std::string fullDeviceReason();

// For cases about behaviour that the Windows build under a launcher cannot have: an explicit,
// listed skip, never a silent pass.
#define VADERO_NOT_UNDER_LAUNCHER(why)                              \
  do {                                                              \
    if (::vadero::test::launcherInUse()) {                          \
      GTEST_SKIP() << "not applicable under a launcher: " << (why); \
    }                                                               \
  } while (false)

// The vadero these tests were built with, without VADERO_BINARY or VADERO_LAUNCHER: the
// build to compare another one with. Empty when its path is unknown.
std::vector<std::string> builtVaderoCommand();

// vaderoCommand() followed by the arguments; not run, with a clear error, when vadero's path
// is unknown.
RunningProcess startVadero(const std::vector<std::string>& arguments,
                           const RunOptions& options = {});
ProcessResult runVadero(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The same for unvadero: UNVADERO_BINARY from the environment or as compiled in, after
// VADERO_LAUNCHER.
std::vector<std::string> unvaderoCommand();
RunningProcess startUnvadero(const std::vector<std::string>& arguments,
                             const RunOptions& options = {});
ProcessResult runUnvadero(const std::vector<std::string>& arguments,
                          const RunOptions& options = {});

// A guard against a run that never ends; not a limit on speed.
inline constexpr std::chrono::minutes runGuard{5};
// runVadero with runGuard as the timeout unless the options set one.
ProcessResult pack(const std::vector<std::string>& arguments, RunOptions options = {});
// runUnvadero the same way.
ProcessResult unpack(const std::vector<std::string>& arguments, RunOptions options = {});

// Runs vadero through `sh -c`, then `cat`, so that whatever vadero left of its standard
// input reaches standard output after vadero's own output. The status is vadero's.
ProcessResult runVaderoThenCat(const std::vector<std::string>& arguments,
                               const RunOptions& options);

// The state letter of a process as /proc shows it ('R', 'S', 'T', 'Z', ...); '?' when it
// cannot be read.
char processState(pid_t pid);

// The size of an unnamed file (made with O_TMPFILE) in `directory` that the process holds
// open, if it holds one: /proc shows its descriptor as "DIRECTORY/#INODE (deleted)".
std::optional<std::uint64_t> unnamedFileSize(pid_t pid, const std::filesystem::path& directory);

// Whether setpriv, which RunOptions::asNobody needs, is on PATH. Tests that need it assert
// this, so that a machine without it fails them instead of skipping them.
testing::AssertionResult setprivAvailable();

}  // namespace vadero::test
