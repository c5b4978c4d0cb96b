// What happens to a half-written archive when the process is told to stop.
#pragma once

#include <memory>

namespace vadero::platform {

// Makes the signals that would end the process (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2;
// Ctrl-C and the console's close on Windows) remove the temporary archive
// registered by OutputFile before the process ends by that signal, and makes
// a file size limit arrive as a write error rather than a signal. A signal
// ignored when the run starts stays ignored.
void installInterruptCleanup();

// Threads started while one of these lives never run those handlers: the
// signals are held back for them from their start, so that the handler runs
// on the thread that made this. Nothing on Windows, where the console's
// handler has a thread of its own.
class InterruptsHeldForNewThreads {
 public:
  InterruptsHeldForNewThreads();
  ~InterruptsHeldForNewThreads();
  InterruptsHeldForNewThreads(const InterruptsHeldForNewThreads&) = delete;
  InterruptsHeldForNewThreads& operator=(const InterruptsHeldForNewThreads&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vadero::platform
