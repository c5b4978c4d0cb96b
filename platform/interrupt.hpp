// What happens to a half-written archive when the process is told to stop.
#pragma once

namespace vadero::platform {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl-C and the console's close
// on Windows) remove the temporary archive registered by OutputFile before
// the process ends by that signal, and makes a file size limit arrive as a
// write error rather than a signal.
void installInterruptCleanup();

}  // namespace vadero::platform
