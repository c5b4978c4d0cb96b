/*
 * Runs a program as a child process, feeds its input, collects both output streams and records how
 * it ended. start() prepares everything before fork, and the child reports over a close-on-exec
 * pipe if it cannot reach exec, so a constructed process has either started its program or holds
 * an error. From then on nothing moves by itself: the waiting methods call pump(), which shuffles
 * bytes, reaps the child and enforces the deadline. ended_ guards the pid, which may be signalled
 * or waited for only while it is false. The rest builds command lines for vadero and unvadero and
 * inspects processes through /proc.
 */
#include "tests/support/process.hpp"

#include "tests/support/fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <utility>

namespace vadero::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds one poll, and so how late the end of a child is noticed when no descriptor announces it.
constexpr milliseconds pumpSlice{10};
constexpr std::size_t readChunk = 1 << 16;
// Cuts only the excerpt in describe(); the result keeps the whole of standard error.
constexpr std::size_t describedErrorBytes = 2000;

#ifdef VADERO_BINARY
constexpr std::string_view compiledVaderoBinary = VADERO_BINARY;
#else
constexpr std::string_view compiledVaderoBinary;    // the tests' CMake adds VADERO_BINARY
#endif
#ifdef UNVADERO_BINARY
constexpr std::string_view compiledUnvaderoBinary = UNVADERO_BINARY;
#else
constexpr std::string_view compiledUnvaderoBinary;  // the tests' CMake adds UNVADERO_BINARY
#endif

// With ":" as separator, "a::b" gives "a", "", "b" when empty words are kept and "a", "b" when
// not. Empty text gives one empty word or none.
std::vector<std::string> splitOn(std::string_view text, std::string_view separators,
                                 bool keepEmpty) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing separator still yields its empty last word; after
  // the last word start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (keepEmpty || end > start) {
      words.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return words;
}

// Unset and empty look the same to the callers. The view points into the environment itself, so it
// must not be kept across a change to that variable.
std::string_view environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool isExecutableFile(const std::string& path) {
  // The regular-file test is needed because directories commonly carry execute permission too and
  // would pass access() alone.
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findOnPath(const std::string& program) {
  const std::string_view path = environmentValue("PATH");
  // Empty elements are kept because in PATH they mean the current directory: ":/bin" tries
  // "./program" before "/bin/program".
  for (const std::string& directory : splitOn(path.empty() ? "/usr/bin:/bin" : path, ":", true)) {
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Resolved in the parent, so that the child calls only execv and a relative path does not
// change meaning when the child changes directory.
std::optional<std::string> resolveProgram(const std::string& program) {
  if (program.find('/') == std::string::npos) {
    return findOnPath(program);
  }
  // This does not check that the file exists; a wrong path shows up later as a failure at the exec
  // stage.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(program, error);
  return error ? std::nullopt : std::optional<std::string>(absolute.native());
}

// A child that exits without reading all of its input must not kill the test with
// SIGPIPE; writing to it then fails with EPIPE instead, and the rest of the input is dropped.
void ignoreSigpipe() {
  // The static makes this happen once per test process, and it stays in force for the whole of it.
  // Ignored signals survive exec, so resetSignals has to undo it in the child.
  static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(ignored);
}

// What the child reports over a close-on-exec pipe when it does not get as far as exec.
enum class ChildStage : int { streams, directory, limits, exec };
// Travels through the pipe as raw bytes between two copies of the same process, and is small
// enough for a pipe to write it in one piece.
struct ChildFailure {
  ChildStage stage;
  int error;
};

// Everything the child needs, prepared before fork, so that the child itself only makes
// async-signal-safe calls.
struct ChildPlan {
  // Points into strings owned by start(), as environment does; both lists end with a null pointer,
  // as execve requires.
  std::vector<char*> argv;
  int stdinFd;  // -1: leave descriptor 0 closed
  int outFd;
  int errFd;
  int reportFd;
  const char* workingDirectory;  // nullptr: stay
  std::vector<std::pair<int, rlim_t>> limits;
  std::vector<int> ignoredSignals;
  std::vector<char*> environment;
};

[[noreturn]] void failInChild(int reportFd, ChildStage stage) {
  // errno is captured first, before write can change it.
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t written = write(reportFd, &failure, sizeof failure);
  // Unlike exit, _exit runs no exit handlers and does not flush stdio buffers copied from the test
  // process, which would print their content twice.
  _exit(127);
}

bool setUpStandardStreams(const ChildPlan& plan) {
  // The sources all lie above 2, so no dup2 overwrites one that is still needed, and each copy
  // loses the close-on-exec flag. A descriptor 0 that was already closed (EBADF) is what was asked
  // for.
  const bool inputReady =
      plan.stdinFd >= 0 ? dup2(plan.stdinFd, 0) == 0 : (close(0) == 0 || errno == EBADF);
  return inputReady && dup2(plan.outFd, 1) == 1 && dup2(plan.errFd, 2) == 2;
}

// Exec resets caught signals but keeps ignored ones and the signal mask, so the program would
// otherwise inherit the test's SIGPIPE setting and anything it has blocked. The requested ignores
// come after the loop, which would wipe them out.
void resetSignals(const std::vector<int>& ignored) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    sigaction(signal, &action, nullptr);  // fails, harmlessly, for those that cannot be changed
  }
  action.sa_handler = SIG_IGN;
  for (const int signal : ignored) {
    sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
  if (!setUpStandardStreams(plan)) {
    failInChild(plan.reportFd, ChildStage::streams);
  }
  // Whatever else the test process has open must not reach the program, where it would
  // count against openFilesLimit.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.workingDirectory != nullptr && chdir(plan.workingDirectory) != 0) {
    failInChild(plan.reportFd, ChildStage::directory);
  }
  for (const auto& [resource, value] : plan.limits) {
    // Soft and hard limits both get the value, so an unprivileged program cannot raise its own
    // again. A value above the current hard limit fails here unless the test is privileged.
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) {
      failInChild(plan.reportFd, ChildStage::limits);
    }
  }
  resetSignals(plan.ignoredSignals);
  // Returns only on failure. On success the close-on-exec flag shuts the report pipe, which is the
  // parent's sign that the program runs.
  execve(plan.argv[0], plan.argv.data(), plan.environment.data());
  failInChild(plan.reportFd, ChildStage::exec);
}

// This process's environment with `changes` made, as NAME=value strings.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
      // The "=" belongs to the comparison: a change to PATH must not drop a variable called
      // PATH_EXTRA.
      return text.starts_with(change.first + "=");
    });
    if (!changed) variables.emplace_back(text);
  }
  for (const auto& [name, value] : changes) variables.push_back(name + "=" + value);
  return variables;
}

struct Pipe {
  detail::UniqueFd read;
  detail::UniqueFd write;
};

// The pipes (or /dev/null) between the test and the child, and the one that reports why the
// child could not exec its program.
struct ChildStreams {
  Pipe input;  // read end empty: descriptor 0 stays closed
  Pipe out;
  Pipe err;
  Pipe report;
};

// Keeps descriptors 0..2 free for the child's dup2 even when the test itself runs with
// some of them closed.
detail::UniqueFd aboveStandardStreams(detail::UniqueFd fd) {
  // An invalid descriptor passes straight through, so makePipe needs to check only the final ones.
  if (!fd.valid() || fd.get() > 2) {
    return fd;
  }
  // Duplicates to the lowest free number from 3 up, and keeps close-on-exec, which a plain dup
  // would lose.
  return detail::UniqueFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

std::optional<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec is set at creation: the report pipe depends on it, and the program must not
  // inherit the parent's ends, or it could hold its own input open and never see its end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  Pipe made{aboveStandardStreams(detail::UniqueFd(fds[0])),
            aboveStandardStreams(detail::UniqueFd(fds[1]))};
  if (!made.read.valid() || !made.write.valid()) {
    return std::nullopt;
  }
  return made;
}

bool setNonBlocking(const detail::UniqueFd& fd) {
  // The current flags are read first because F_SETFL replaces the status flags as a whole.
  const int flags = fcntl(fd.get(), F_GETFL);
  return flags >= 0 && fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

std::vector<std::pair<int, rlim_t>> limitsFrom(const RunOptions& options) {
  std::vector<std::pair<int, rlim_t>> limits;
  const std::array<std::pair<int, std::optional<rlim_t>>, 4> wanted{
      {{RLIMIT_FSIZE, options.fileSizeLimit},
       {RLIMIT_NOFILE, options.openFilesLimit},
       {RLIMIT_STACK, options.stackLimit},
       {RLIMIT_AS, options.addressSpaceLimit}}};
  for (const auto& [resource, value] : wanted) {
    // An option left unset adds no entry, so the child keeps the limit it inherits; a limit of 0
    // is a value and is applied.
    if (value) {
      limits.emplace_back(resource, *value);
    }
  }
  return limits;
}

std::string describeChildFailure(const ChildFailure& failure, const std::vector<std::string>& argv,
                                 const RunOptions& options) {
  const std::string reason = std::strerror(failure.error);
  switch (failure.stage) {
    case ChildStage::streams: return "cannot set up the child's standard streams: " + reason;
    case ChildStage::directory:
      return "cannot change to " + options.workingDirectory.native() + ": " + reason;
    case ChildStage::limits: return "cannot set the child's resource limits: " + reason;
    case ChildStage::exec: break;
  }
  // For a run as nobody argv[0] is setpriv, so this covers only setpriv failing to start. If
  // setpriv then cannot run the program, that appears as an exit code and text on standard error.
  return "cannot run " + argv[0] + ": " + reason;
}

// One read; true when it got bytes. End of file or a broken pipe closes the descriptor.
bool readChunkInto(detail::UniqueFd& fd, std::string& into) {
  char buffer[readChunk];
  const ssize_t got = read(fd.get(), buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // EAGAIN means only that the pipe is empty for now, so the descriptor stays open and the caller
  // gets false.
  if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
    fd.reset();
  }
  return false;
}

// The child's ends are left open in the parent until the fork; the parent's ends of the
// output pipes do not block, so that draining never hangs.
std::optional<ChildStreams> makeChildStreams(Stdin input) {
  ChildStreams streams;
  if (input == Stdin::bytes) {
    auto pipe = makePipe();
    // Only the parent's end stops blocking; the child still reads normally. A blocking write could
    // hang the test against a child that is itself stuck writing output nobody drains.
    if (!pipe || !setNonBlocking(pipe->write)) {
      return std::nullopt;
    }
    streams.input = std::move(*pipe);
  } else if (input == Stdin::nullDevice) {
    streams.input.read =
        aboveStandardStreams(detail::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!streams.input.read.valid()) {
      return std::nullopt;
    }
  }
  auto out = makePipe();
  auto err = makePipe();
  auto report = makePipe();
  // The report pipe is left blocking on purpose: readChildFailure has to wait until the child has
  // reached exec or failed.
  if (!out || !err || !report || !setNonBlocking(out->read) || !setNonBlocking(err->read)) {
    return std::nullopt;
  }
  streams.out = std::move(*out);
  streams.err = std::move(*err);
  streams.report = std::move(*report);
  return streams;
}

// Nothing when the child got as far as exec, which closed its end of the report pipe.
std::optional<ChildFailure> readChildFailure(const detail::UniqueFd& report) {
  ChildFailure failure{};
  ssize_t got = 0;
  do {
    // Zero bytes mean that exec closed the last write end. This blocks for ever if the caller
    // still holds its own copy of that end.
    got = read(report.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof failure) ? std::optional(failure) : std::nullopt;
}

// Either the child's program with its arguments or, to run it as nobody, setpriv in front.
std::optional<std::vector<std::string>> argvFor(std::vector<std::string> command, bool asNobody,
                                                std::string& error) {
  const auto program = resolveProgram(command.front());
  if (!program) {
    error = "cannot find " + command.front() + " on PATH";
    return std::nullopt;
  }
  command.front() = *program;
  if (!asNobody) {
    return command;
  }
  const auto setpriv = findOnPath("setpriv");
  if (!setpriv) {
    error = "setpriv is not on PATH, so the program cannot run as nobody";
    return std::nullopt;
  }
  const std::string id = std::to_string(nobodyId);
  // The program's absolute path is already in place, so the result reads: setpriv, its three
  // options, the program, its arguments.
  command.insert(command.begin(), {*setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return command;
}

std::vector<char*> argvPointers(std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  // The pointers lead into the strings themselves, so the vector must outlive their use and must
  // not be changed meanwhile.
  for (std::string& argument : argv) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

testing::AssertionResult ProcessResult::exitedWith(int code) const {
  // exitCode is empty for a process that was killed, is still running or never ran, so none of
  // these match any code, not even 0.
  if (exitCode == code) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected exit code " << code << ", but the process " << describe();
}

testing::AssertionResult ProcessResult::killedBy(int signal) const {
  if (killSignal == signal) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected death by signal " << signal << ", but the process " << describe();
}

std::string ProcessResult::describe() const {
  if (!ran()) {
    return "was not run: " + error;
  }
  // Stands while the process runs. A run stopped by its deadline usually reads "was killed by
  // signal 9 (Killed) after running out of time".
  std::string text = "has not ended";
  if (exitCode) {
    text = "exited with code " + std::to_string(*exitCode);
  } else if (killSignal) {
    text =
        "was killed by signal " + std::to_string(*killSignal) + " (" + strsignal(*killSignal) + ")";
  }
  if (timedOut) {
    text += " after running out of time";
  }
  if (!err.empty()) {
    text += "; its standard error begins: " + err.substr(0, describedErrorBytes);
  }
  return text;
}

RunningProcess::RunningProcess(const std::vector<std::string>& command, const RunOptions& options) {
  start(command, options);
}

// The source is left with ended_ true, so its destructor does nothing. That matters: with pid -1,
// kill would signal every process the test is allowed to signal.
RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ended_(std::exchange(other.ended_, true)),
      inputFd_(std::move(other.inputFd_)),
      outFd_(std::move(other.outFd_)),
      errFd_(std::move(other.errFd_)),
      input_(std::move(other.input_)),
      inputWritten_(other.inputWritten_),
      deadline_(other.deadline_),
      result_(std::move(other.result_)) {}

RunningProcess::~RunningProcess() {
  // Kills and then waits, so that no running child or zombie outlives the object. Once ended_ is
  // true the pid has been reaped and may belong to another process.
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void RunningProcess::start(const std::vector<std::string>& command, const RunOptions& options) {
  ignoreSigpipe();
  if (command.empty()) {
    result_.error = "the command is empty";
    return;
  }
  auto argv = argvFor(command, options.asNobody, result_.error);
  // Skipped when argvFor failed, so that the error it set is not replaced by the one about pipes.
  auto streams = argv ? makeChildStreams(options.input) : std::nullopt;
  if (argv && !streams) {
    result_.error = detail::systemError("cannot make the pipes for the child");
  }
  if (!streams) {
    return;
  }
  // This and argv must stay alive and unchanged until after fork, since the plan holds only
  // pointers into them.
  std::vector<std::string> environment = childEnvironment(options.environment);
  const ChildPlan plan{.argv = argvPointers(*argv),
                       .stdinFd = streams->input.read.get(),
                       .outFd = streams->out.write.get(),
                       .errFd = streams->err.write.get(),
                       .reportFd = streams->report.write.get(),
                       .workingDirectory = options.workingDirectory.empty()
                                               ? nullptr
                                               : options.workingDirectory.c_str(),
                       .limits = limitsFrom(options),
                       .ignoredSignals = options.ignoredSignals,
                       .environment = argvPointers(environment)};
  const pid_t pid = fork();
  if (pid == 0) {
    runChild(plan);
  }
  if (pid < 0) {
    result_.error = detail::systemError("cannot fork");
    return;
  }
  // Must come before the read below: while the parent holds a write end, the pipe never reports
  // end of file and the read would hang.
  streams->report.write.reset();
  if (const auto failure = readChildFailure(streams->report.read)) {
    // The child has already called _exit, so this only collects it and cannot wait long.
    waitpid(pid, nullptr, 0);
    result_.error = describeChildFailure(*failure, *argv, options);
    return;
  }
  // The child's ends stay behind in streams and close when start() returns; otherwise the parent
  // would never see end of file on the output.
  adopt(pid, std::move(streams->input.write), std::move(streams->out.read),
        std::move(streams->err.read), options);
}

void RunningProcess::adopt(pid_t pid, detail::UniqueFd input, detail::UniqueFd out,
                           detail::UniqueFd err, const RunOptions& options) {
  pid_ = pid;
  ended_ = false;
  inputFd_ = std::move(input);
  outFd_ = std::move(out);
  errFd_ = std::move(err);
  input_ = options.inputBytes;
  // Nothing to write: closing at once gives the child an immediate end of file on a piped input.
  if (input_.empty()) {
    inputFd_.reset();
  }
  if (options.timeout) {
    // Counted from after exec, so time spent setting up the child is not charged to it.
    deadline_ = Clock::now() + *options.timeout;
  }
}

// One step of the loop that drives everything: wait for a ready stream, move at most one chunk per
// stream, then look at the process.
void RunningProcess::pump(milliseconds maxWait) {
  std::array<pollfd, 3> fds{};
  std::size_t count = 0;
  for (const auto* fd : {&inputFd_, &outFd_, &errFd_}) {
    if (fd->valid()) {
      fds[count++] = {fd->get(), static_cast<short>(fd == &inputFd_ ? POLLOUT : POLLIN), 0};
    }
  }
  // With all three streams closed count is 0 and poll is just a sleep of maxWait. A timeout or an
  // interrupted poll goes straight on to the checks below.
  if (poll(fds.data(), count, static_cast<int>(maxWait.count())) > 0) {
    for (std::size_t i = 0; i < count; ++i) {
      // Poll also reports hang-ups and errors unasked; the read or write that follows then fails
      // or returns 0, and that closes the descriptor.
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == inputFd_.get()) {
        writeInput();
      } else if (fds[i].fd == outFd_.get()) {
        readChunkInto(outFd_, result_.out);
      } else if (fds[i].fd == errFd_.get()) {
        readChunkInto(errFd_, result_.err);
      }
    }
  }
  // Reaping comes first, so a child that has already ended is not marked as timed out and its
  // freed pid is not signalled.
  reapIfEnded();
  killIfTimedOut();
}

void RunningProcess::writeInput() {
  // A pipe takes what fits. If 65536 of 100000 bytes go in, inputWritten_ becomes 65536 and the
  // next call offers the remaining 34464.
  const ssize_t written =
      write(inputFd_.get(), input_.data() + inputWritten_, input_.size() - inputWritten_);
  if (written > 0) {
    inputWritten_ += static_cast<std::size_t>(written);
  }
  const bool retry = written < 0 && (errno == EAGAIN || errno == EINTR);
  if (inputWritten_ == input_.size() || (written < 0 && !retry)) {
    inputFd_.reset();  // all fed, or the child stopped reading
  }
}

void RunningProcess::reapIfEnded() {
  if (ended_) {
    return;
  }
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, WNOHANG);
  // Still running, or interrupted: the next pump asks again.
  if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
    return;
  }
  ended_ = true;
  // ended_ is set on this path too, or wait() would loop for ever on a child that cannot be waited
  // for.
  if (reaped < 0) {
    result_.error = detail::systemError("cannot wait for the child");
  } else if (WIFEXITED(status)) {
    result_.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.killSignal = WTERMSIG(status);
  }
  drainAfterEnd();
}

// What the child wrote before it ended is all in the pipes now. Anything still holding them
// open (a daemon it started, say) is not waited for.
void RunningProcess::drainAfterEnd() {
  // The descriptors do not block, so the loop ends at end of file or as soon as the pipe is empty,
  // even if another process still holds it open.
  while (outFd_.valid() && readChunkInto(outFd_, result_.out)) {
  }
  while (errFd_.valid() && readChunkInto(errFd_, result_.err)) {
  }
  inputFd_.reset();
  outFd_.reset();
  errFd_.reset();
}

void RunningProcess::killIfTimedOut() {
  if (!ended_ && !result_.timedOut && deadline_ && Clock::now() >= *deadline_) {
    // The child is not reaped here; a later pump does that and records the signal. Because
    // timedOut is set, the kill is sent only once.
    kill(pid_, SIGKILL);
    result_.timedOut = true;
  }
}

testing::AssertionResult RunningProcess::waitUntil(const std::function<bool()>& condition,
                                                   milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    // Tested before ended_ and the time limit, so output from the child's last moments still
    // counts, and a limit of 0 tests the condition once.
    if (condition()) {
      return testing::AssertionSuccess();
    }
    if (ended_) {
      return testing::AssertionFailure()
             << "the process ended before the condition held: it " << result_.describe();
    }
    const auto now = Clock::now();
    if (now >= end) {
      return testing::AssertionFailure()
             << "the condition did not hold within " << limit.count() << " ms";
    }
    // Rounded up because a remainder of 0.4 ms cut to 0 would make poll return at once and spin.
    // With 25 ms left the wait is 10 ms, with 3.2 ms left it is 4.
    pump(std::min(pumpSlice, std::chrono::ceil<milliseconds>(end - now)));
  }
}

// Use this rather than a plain sleep: it keeps draining the pipes, so the child cannot stall on a
// full one. Returns early if the child ends.
void RunningProcess::waitFor(milliseconds duration) {
  const auto end = Clock::now() + duration;
  for (auto now = Clock::now(); !ended_ && now < end; now = Clock::now()) {
    pump(std::min(pumpSlice, std::chrono::ceil<milliseconds>(end - now)));
  }
}

testing::AssertionResult RunningProcess::sendSignal(int signal) {
  // A child that has ended but is not yet reaped still accepts signals, so without this the call
  // would report success for a dead process.
  reapIfEnded();
  if (ended_) {
    return testing::AssertionFailure() << "cannot signal a process that " << result_.describe();
  }
  if (kill(pid_, signal) != 0) {
    return testing::AssertionFailure()
           << detail::systemError("cannot send signal " + std::to_string(signal));
  }
  return testing::AssertionSuccess();
}

// Without a timeout in the options this waits as long as the child runs. It returns a copy of the
// result, so it can be called again.
ProcessResult RunningProcess::wait() {
  while (!ended_) {
    pump(pumpSlice);
  }
  return result_;
}

ProcessResult runProcess(const std::vector<std::string>& command, const RunOptions& options) {
  return RunningProcess(command, options).wait();
}

namespace {

// The launcher's words and then the program: `variable` from the environment, or else the
// path compiled in. Empty when neither is known.
std::vector<std::string> programCommand(const char* variable, std::string_view compiled) {
  const std::string_view fromEnvironment = environmentValue(variable);
  const std::string_view binary = fromEnvironment.empty() ? compiled : fromEnvironment;
  if (binary.empty()) {
    return {};
  }
  // Only the launcher is split into words; the binary's path is added as a single word, so it may
  // contain spaces.
  std::vector<std::string> command = splitOn(environmentValue("VADERO_LAUNCHER"), " \t\n", false);
  command.emplace_back(binary);
  return command;
}

}  // namespace

std::vector<std::string> underStrace(const std::vector<std::string>& straceOptions,
                                     const std::vector<std::string>& command,
                                     const std::string& traceFile) {
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> traced{
      "env",
      std::string("ASAN_OPTIONS=") + (sanitizerOptions ? sanitizerOptions : "") + ":detect_leaks=0",
      "strace",
      "-f",
      "-o",
      traceFile};
  traced.insert(traced.end(), straceOptions.begin(), straceOptions.end());
  traced.insert(traced.end(), command.begin(), command.end());
  return traced;
}

testing::AssertionResult straceAvailable() {
  // Runs strace instead of searching PATH for it, so one that is installed but cannot start counts
  // as missing too.
  const ProcessResult result = runProcess({"strace", "-V"});
  if (result.exitedWith(0)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "strace cannot be run: " << result.describe();
}

std::vector<std::string> vaderoCommand() {
  return programCommand("VADERO_BINARY", compiledVaderoBinary);
}

// Ignores both VADERO_LAUNCHER and VADERO_BINARY in the environment, unlike vaderoCommand.
std::vector<std::string> builtVaderoCommand() {
  if (compiledVaderoBinary.empty()) return {};
  return {std::string(compiledVaderoBinary)};
}

std::vector<std::string> unvaderoCommand() {
  return programCommand("UNVADERO_BINARY", compiledUnvaderoBinary);
}

bool launcherInUse() {
  return !splitOn(environmentValue("VADERO_LAUNCHER"), " \t\n", false).empty();
}

std::string fullDeviceReason() { return launcherInUse() ? "Disk full" : std::strerror(ENOSPC); }

// `command` and the arguments, or, when the command is empty, a process never started that
// says why.
RunningProcess startProgram(std::vector<std::string> command, std::string_view program,
                            const std::vector<std::string>& arguments, const RunOptions& options);

RunningProcess startProgram(std::vector<std::string> command, std::string_view program,
                            const std::vector<std::string>& arguments, const RunOptions& options) {
  if (command.empty()) {
    const std::string variable = program == "vadero" ? "VADERO_BINARY" : "UNVADERO_BINARY";
    RunningProcess notStarted;
    // Carried as an ordinary run error, so a case fails with this text through describe() instead
    // of crashing on an empty command.
    notStarted.result_.error = "the path of " + std::string(program) + " is unknown: " + variable +
                               " was not compiled in (tests/CMakeLists.txt passes "
                               "$<TARGET_FILE:" +
                               std::string(program) + ">) and is not set in the environment";
    return notStarted;
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunningProcess(command, options);
}

RunningProcess startVadero(const std::vector<std::string>& arguments, const RunOptions& options) {
  return startProgram(vaderoCommand(), "vadero", arguments, options);
}

RunningProcess startUnvadero(const std::vector<std::string>& arguments, const RunOptions& options) {
  return startProgram(unvaderoCommand(), "unvadero", arguments, options);
}

namespace {

// Now and then wine ends a process with status 1 before the program in it has started:
// nothing on either stream and nothing done, within a few milliseconds, where starting the
// program alone takes wine over 45. Such a run is started once more, and the test's log says
// so; a second such ending stands and fails the case.
constexpr milliseconds kFasterThanAnyLaunch{40};

// Takes a function instead of a process because a second attempt needs a fresh start.
ProcessResult runToEnd(const std::function<RunningProcess()>& start) {
  const auto started = Clock::now();
  ProcessResult result = start().wait();
  // All the signs must agree; a real failure with status 1 that prints a message, or takes 40 ms
  // or more, is not run again.
  const bool endedUnheard = result.exitCode == 1 && result.out.empty() && result.err.empty() &&
                            Clock::now() - started < kFasterThanAnyLaunch;
  // Without a launcher the same ending is the program's own and is returned as it is.
  if (endedUnheard && launcherInUse()) {
    std::cerr << "note: the launcher ended a run with status 1 and no output; running it again\n";
    result = start().wait();
  }
  return result;
}

}  // namespace

ProcessResult runUnvadero(const std::vector<std::string>& arguments, const RunOptions& options) {
  return runToEnd([&] { return startUnvadero(arguments, options); });
}

ProcessResult runVadero(const std::vector<std::string>& arguments, const RunOptions& options) {
  return runToEnd([&] { return startVadero(arguments, options); });
}

ProcessResult pack(const std::vector<std::string>& arguments, RunOptions options) {
  // Fills in the guard only where the caller gave no timeout, so a case can still set a shorter or
  // longer one.
  if (!options.timeout) {
    options.timeout = runGuard;
  }
  return runVadero(arguments, options);
}

ProcessResult unpack(const std::vector<std::string>& arguments, RunOptions options) {
  if (!options.timeout) {
    options.timeout = runGuard;
  }
  return runUnvadero(arguments, options);
}

ProcessResult runVaderoThenCat(const std::vector<std::string>& arguments,
                               const RunOptions& options) {
  const std::vector<std::string> vadero = vaderoCommand();
  if (vadero.empty()) {
    ProcessResult notRun;
    notRun.error = "the path of vadero is unknown";
    return notRun;
  }
  // The "sh" word becomes $0, so "$@" begins with vadero's own command. cat then copies whatever
  // input vadero left unread to standard output, and the shell exits with vadero's status, not
  // cat's.
  std::vector<std::string> command{"/bin/sh", "-c", "\"$@\"; status=$?; cat; exit $status", "sh"};
  command.insert(command.end(), vadero.begin(), vadero.end());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, options);
}

testing::AssertionResult setprivAvailable() {
  if (findOnPath("setpriv")) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "setpriv (from util-linux) is not on PATH; the cases run as nobody need it";
}

char processState(pid_t pid) {
  const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and ")", so the last ")" is the one that ends
  // it: in "42 (a) b) S 1" the state two places after it is S. Gives '?' when the file cannot be
  // read.
  const std::size_t nameEnd = stat ? stat->rfind(')') : std::string::npos;
  return nameEnd != std::string::npos && nameEnd + 2 < stat->size() ? (*stat)[nameEnd + 2] : '?';
}

// Finds a file opened with O_TMPFILE, whose descriptor link reads like "/dir/#123 (deleted)". The
// directory must be spelled as the kernel shows it: absolute, links resolved, no trailing slash.
// Returns the first match, or nothing, also when the process is gone.
std::optional<std::uint64_t> unnamedFileSize(pid_t pid, const std::filesystem::path& directory) {
  std::error_code error;
  const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).native();
    struct stat status {};
    if (!error && target.starts_with(directory.native() + "/#") && target.ends_with(" (deleted)") &&
        stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      return static_cast<std::uint64_t>(status.st_size);
    }
  }
  return std::nullopt;
}

}  // namespace vadero::test
