#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/posix/temporary_file.hpp"
#include "tests/support/fixtures.hpp"

namespace vadero::platform {
namespace {

namespace fs = std::filesystem;

// A worker thread that receives a signal while the main thread holds the cleanup signals
// back, the way a signal to the process may land on any of its threads. Run in a child
// process (a death test), which then ends as the case says.
void signalAWorkerWhileHeld(const fs::path& temporary, bool commit) {
  installInterruptCleanup();
  const int dirFd = open(temporary.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || !test::writeFile(temporary, "half an archive")) _exit(10);
  posix::registerTemporaryFile(dirFd, temporary.filename().c_str());
  {
    posix::CleanupSignalsHeld held;
    // Started before the hold would let the worker take the signal too; here it has the
    // signals unblocked explicitly, as a thread started earlier would.
    std::thread worker([] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
      pthread_kill(pthread_self(), SIGUSR1);
    });
    worker.join();
    // Set aside for the holding thread: nothing was removed, and the run goes on.
    if (!fs::exists(temporary)) _exit(11);
    std::fputs("set aside\n", stderr);
    if (commit) {
      posix::forgetTemporaryFile();
      held.keepUntilExit();
    }
  }
  _exit(0);
}

TEST(InterruptTest, ASignalAtAnotherThreadWaitsForTheHoldAndThenCleansUp) {
  test::ScratchDir scratch;
  const fs::path temporary = scratch / ".x.pak.abcdef";
  EXPECT_EXIT(signalAWorkerWhileHeld(temporary, false), testing::KilledBySignal(SIGUSR1),
              "set aside");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST(InterruptTest, ASignalAtAnotherThreadDuringTheCommitIsNotActedOn) {
  test::ScratchDir scratch;
  const fs::path temporary = scratch / ".x.pak.abcdef";
  EXPECT_EXIT(signalAWorkerWhileHeld(temporary, true), testing::ExitedWithCode(0), "set aside");
  EXPECT_TRUE(fs::exists(temporary));  // forgotten as the commit does: the archive's now
}

}  // namespace
}  // namespace vadero::platform
