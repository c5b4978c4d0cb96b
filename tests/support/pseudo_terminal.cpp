/*
 * Starts a program on a fresh pseudo-terminal, gathers what it writes until its streams close, and
 * works out what terminal bytes mean on a screen. runOnTerminal prepares everything, forks, and
 * has runChild attach the slave side to the child's standard descriptors. The parent then lets go
 * of the child's ends, types the input into the master, and leaves reading, the deadline and
 * reaping to collect. screenAfter and redrawnTexts depend only on the bytes passed in, so they
 * also work on output obtained elsewhere.
 */
#include "tests/support/pseudo_terminal.hpp"

#include "tests/support/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>

namespace vadero::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t readChunk = 1 << 16;

struct Terminal {
  detail::UniqueFd master;
  detail::UniqueFd slave;
};

// The slave side is opened here, and kept until the child has it, because a master whose
// slave has never been opened reads as hung up.
std::optional<Terminal> openTerminal(unsigned short columns, std::string& error) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process itself;
  // the child claims it later.
  detail::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
    error = detail::systemError("cannot open a pseudo-terminal");
    return std::nullopt;
  }
  const char* name = ptsname(master.get());
  detail::UniqueFd slave(name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  termios modes{};
  const winsize size{24, columns, 0, 0};
  if (!slave.valid() || tcgetattr(slave.get(), &modes) != 0) {
    error = detail::systemError("cannot open the pseudo-terminal's slave");
    return std::nullopt;
  }
  // Done before the fork, so that neither the child's first output nor the typed bytes can meet
  // the default modes.
  cfmakeraw(&modes);
  if (tcsetattr(slave.get(), TCSANOW, &modes) != 0 || ioctl(master.get(), TIOCSWINSZ, &size) != 0) {
    error = detail::systemError("cannot set up the pseudo-terminal");
    return std::nullopt;
  }
  return Terminal{std::move(master), std::move(slave)};
}

// Everything the child needs, made before fork, so that the child only makes
// async-signal-safe calls.
struct ChildPlan {
  std::vector<char*> argv;
  int slaveFd;
  int outFd;                     // -1: standard output on the terminal too
  const char* workingDirectory;  // nullptr: stay
};

// Failures here reach the parent only as exit codes: 126 when the setup fails, 127 when the
// program cannot be executed. _exit skips the exit handlers and stdio buffers copied from the
// parent.
[[noreturn]] void runChild(const ChildPlan& plan) {
  // A session of its own, with the terminal as its controlling terminal.
  if (setsid() < 0 || ioctl(plan.slaveFd, TIOCSCTTY, 0) != 0) _exit(126);
  const int out = plan.outFd >= 0 ? plan.outFd : plan.slaveFd;
  if (dup2(plan.slaveFd, 0) != 0 || dup2(out, 1) != 1 || dup2(plan.slaveFd, 2) != 2) _exit(126);
  // Must follow the dup2 calls, whose sources are among the descriptors closed here. The copies at
  // 0 to 2 do not inherit close-on-exec and so survive execv.
  close_range(3, ~0U, 0);
  if (plan.workingDirectory != nullptr && chdir(plan.workingDirectory) != 0) _exit(126);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  // Ignored signals and the signal mask both survive execv, so both are reset. The calls for
  // SIGKILL and SIGSTOP fail, which does no harm.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(plan.argv[0], plan.argv.data());
  _exit(127);
}

// Appends what can be read now; false once the other side is gone (EIO on a terminal
// master whose last slave closed, end of file on a pipe).
bool drain(detail::UniqueFd& fd, std::string& into) {
  char buffer[readChunk];
  const ssize_t n = read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Nothing to read at the moment, but the stream is still open.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // An invalid descriptor is what collect's loop takes as the end of this stream.
  fd.reset();
  return false;
}

// Reads both streams side by side, so the child cannot block on one while the other is awaited,
// and reaps it once both have ended.
void collect(pid_t pid, detail::UniqueFd& master, detail::UniqueFd& outRead,
             const TerminalRunOptions& options, TerminalResult& result) {
  const Clock::time_point deadline = Clock::now() + options.timeout;
  while (master.valid() || outRead.valid()) {
    // poll skips negative descriptors and leaves their revents at 0, so a stream that has ended or
    // was never opened needs no case of its own.
    pollfd fds[2] = {{master.get(), POLLIN, 0}, {outRead.get(), POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Kills once, then keeps looping to pick up what was already written.
    if (left <= 0 && !result.timedOut) {
      kill(pid, SIGKILL);
      result.timedOut = true;
    }
    // Waits at most a second at a time: with 250000 ms left it polls for 1000 ms, and past the
    // deadline for 100 ms.
    if (poll(fds, 2, left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 100) < 0 &&
        errno != EINTR) {
      result.error = detail::systemError("poll");
      kill(pid, SIGKILL);
      break;
    }
    // Any event counts, not just POLLIN: a hang-up without data must also reach drain, which then
    // closes the descriptor.
    if (master.valid() && fds[0].revents != 0) drain(master, result.terminal);
    if (outRead.valid() && fds[1].revents != 0) drain(outRead, result.out);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.killSignal = WTERMSIG(status);
}

}  // namespace

testing::AssertionResult TerminalResult::exitedWith(int code) const {
  if (error.empty() && !timedOut && exitCode == code) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "expected exit code " << code << ", but ";
  if (!error.empty()) return failure << "it could not be run: " << error;
  // Tested before the signal, because a program that timed out was killed by SIGKILL and would
  // otherwise be reported as that.
  if (timedOut) return failure << "it timed out";
  if (killSignal) return failure << "it was killed by signal " << *killSignal;
  return failure << "it exited with " << exitCode.value_or(-1) << " after writing "
                 << testing::PrintToString(terminal.substr(0, 2000));
}

TerminalResult runOnTerminal(const std::vector<std::string>& command,
                             const TerminalRunOptions& options) {
  TerminalResult result;
  // execv does not search PATH, so a bare name such as "sh" is refused before anything is opened.
  if (command.empty() || command.front().find('/') == std::string::npos) {
    result.error = "the program must be given by its path";
    return result;
  }
  std::optional<Terminal> terminal = openTerminal(options.columns, result.error);
  if (!terminal) return result;
  // Left at -1 when no pipe is wanted, which runChild takes to mean the terminal.
  int outFds[2] = {-1, -1};
  if (options.outputToPipe && pipe2(outFds, O_CLOEXEC) != 0) {
    result.error = detail::systemError("pipe");
    return result;
  }
  detail::UniqueFd outRead(outFds[0]);
  detail::UniqueFd outWrite(outFds[1]);

  // execv wants writable char pointers, so the words are copied; plan.argv points into these
  // strings, which must not change from here to the fork.
  std::vector<std::string> words = command;
  ChildPlan plan{{},
                 terminal->slave.get(),
                 outWrite.get(),
                 options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str()};
  for (std::string& word : words) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    result.error = detail::systemError("fork");
    return result;
  }
  if (pid == 0) runChild(plan);
  // While the parent holds a copy of either end, the pipe gives no end of file and the master no
  // EIO, and collect would wait until the deadline and beyond.
  outWrite.reset();
  terminal->slave.reset();
  // Raw mode takes typed bytes as they come, so they can be written at once; a terminal
  // holds far more than a test types.
  if (!options.typed.empty() &&
      write(terminal->master.get(), options.typed.data(), options.typed.size()) !=
          static_cast<ssize_t>(options.typed.size())) {
    // No return here: the child is already running and still has to be collected and reaped.
    result.error = detail::systemError("typing at the terminal");
  }
  collect(pid, terminal->master, outRead, options, result);
  return result;
}

std::optional<std::string> screenAfter(std::string_view bytes) {
  std::string screen;  // the finished lines
  std::string line;    // the cursor's line
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      screen += line + "\n";
      line.clear();
      cursor = 0;
    } else if (c == '\r') {
      cursor = 0;
    } else if (bytes.substr(i, 3) == "\x1b[K") {
      // The cursor is never past the end of the line, so this only ever shortens it.
      line.resize(cursor);
      // Two here and one from the loop step over the three bytes of the sequence.
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // ESC is below 0x20, so any sequence other than the erase ends up here, as does a tab. The
      // cast keeps bytes from 0x80 up, negative where char is signed, from being taken for control
      // bytes.
      return std::nullopt;
    } else {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line.push_back(c);
      }
      ++cursor;
    }
  }
  return screen + line;
}

std::vector<std::string> redrawnTexts(const std::string& bytes) {
  // The text may not contain "\r", so one overwritten without an erase is passed over: "\ra\rb"
  // followed by the erase gives only "b".
  static const std::regex redraw("\r([^\r\n\x1b]+)\x1b\\[K");
  std::vector<std::string> texts;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), redraw);
       it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

std::vector<std::string> withArguments(std::vector<std::string> command,
                                       const std::vector<std::string>& arguments) {
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace vadero::test
