#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/temporary_file.hpp"

namespace vadero::platform {
namespace posix {
namespace {

struct Registered {
  volatile sig_atomic_t active = 0;
  int dirFd = -1;
  char name[256] = {};
};
Registered registered;

// Every signal whose default action ends the process and that a program
// can catch, but for those of its own faults (SIGSEGV, SIGBUS, ...) and
// SIGXFSZ, which is made a write error.
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGALRM,
                                   SIGXCPU, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};

// The thread that holds the cleanup signals back, while one does. A signal
// that another thread (a worker) receives meanwhile is passed on to it, to
// wait there with the others rather than be handled in the middle of its
// steps. Once the archive is in place, every signal is let go unhandled.
std::atomic<bool> holding{false};
std::atomic<bool> committed{false};
pthread_t holder;
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

sigset_t cleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kCleanupSignals) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

CleanupSignalsHeld::CleanupSignalsHeld() : wasHolding_(holding) {
  holder = pthread_self();
  holding = true;
  const sigset_t held = cleanupSignalSet();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() {
  if (kept_) return;
  holding = wasHolding_;
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void CleanupSignalsHeld::keepUntilExit() {
  kept_ = true;
  committed = true;
}

// Called from the signal handler: whether the signal is not this thread's
// to handle.
bool setAside(int signalNumber) {
  if (committed) return true;
  if (!holding || pthread_equal(pthread_self(), holder)) return false;
  pthread_kill(holder, signalNumber);
  return true;
}

void registerTemporaryFile(int dirFd, const char* name) {
  registered.active = 0;
  registered.dirFd = dirFd;
  std::strncpy(registered.name, name, sizeof registered.name - 1);
  registered.active = 1;
}

void forgetTemporaryFile() { registered.active = 0; }

void removeRegisteredTemporaryFile() {
  if (registered.active) {
    unlinkat(registered.dirFd, registered.name, 0);
    registered.active = 0;
  }
}

}  // namespace posix

namespace {

void removeAndDie(int signalNumber) {
  if (posix::setAside(signalNumber)) return;
  posix::removeRegisteredTemporaryFile();
  // Raised while the handler holds it back, so it is delivered with its
  // default action once the handler returns.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);
}

void cleanUpOn(int signalNumber) {
  struct sigaction previous {};
  if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    return;  // ignored by whoever started us (nohup, a background job): keep it so
  }
  struct sigaction action {};
  action.sa_handler = removeAndDie;
  // No second signal interrupts the removal.
  action.sa_mask = posix::cleanupSignalSet();
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

struct InterruptsHeldForNewThreads::State {
  posix::CleanupSignalsHeld held;
};

InterruptsHeldForNewThreads::InterruptsHeldForNewThreads() : state_(std::make_unique<State>()) {}

InterruptsHeldForNewThreads::~InterruptsHeldForNewThreads() = default;

void installInterruptCleanup() {
  for (int signalNumber : posix::kCleanupSignals) cleanUpOn(signalNumber);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vadero::platform
