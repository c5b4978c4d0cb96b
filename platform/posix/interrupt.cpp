#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : kCleanupSignals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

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
  posix::removeRegisteredTemporaryFile();
  // The handler was installed with SA_RESETHAND, so the signal raised here is
  // delivered with its default action once the handler returns.
  raise(signalNumber);
}

void cleanUpOn(int signalNumber) {
  struct sigaction previous {};
  if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    return;  // ignored by whoever started us (nohup, a background job): keep it so
  }
  struct sigaction action {};
  action.sa_handler = removeAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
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
