// What happens to a half-written archive when the process is told to stop.
#pragma once

namespace vadero::platform {

// Makes the signals that would end the process (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2;
// Ctrl-C and the console's close on Windows) remove the temporary archive
// registered by OutputFile before the process ends by that signal, and makes
// a file size limit arrive as a write error rather than a signal. A signal
// ignored when the run starts stays ignored.
void installInterruptCleanup();

}  // namespace vadero::platform
