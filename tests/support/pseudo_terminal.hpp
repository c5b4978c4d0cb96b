#pragma once

// Runs a program on a pseudo-terminal, as a user at a terminal would run it, and collects
// every byte it wrote there; and reads back what such bytes leave on a screen. POSIX only.

#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

// Every member has a default, so that `{.outputToPipe = true}` names only what differs.
struct TerminalRunOptions {
  std::filesystem::path workingDirectory{};  // empty: this process's own
  // Standard output goes to a pipe; standard input and error stay on the terminal.
  bool outputToPipe = false;
  // Typed at the terminal as soon as the program starts.
  std::string typed{};
  unsigned short columns = 80;
  // Past this the program gets SIGKILL and the result says timedOut.
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

struct TerminalResult {
  std::string error{};  // why the program could not be run; empty when it ran
  // What the program wrote to the terminal, byte for byte: the terminal is in raw mode, so
  // "\n" is not made "\r\n" and typed bytes are not echoed.
  std::string terminal{};
  std::string out{};  // standard output, when it went to a pipe
  std::optional<int> exitCode{};
  std::optional<int> killSignal{};
  bool timedOut = false;

  testing::AssertionResult exitedWith(int code) const;
};

// For cases that need a pseudo-terminal, which a Windows build under a launcher cannot have:
// an explicit, listed skip.
#define VADERO_NEEDS_A_PSEUDO_TERMINAL() \
  VADERO_NOT_UNDER_LAUNCHER("a Windows console cannot be a pseudo-terminal")

// The command's first word is the program's path; the program runs in a session of its own
// with the terminal as its controlling terminal.
TerminalResult runOnTerminal(const std::vector<std::string>& command,
                             const TerminalRunOptions& options = {});

// The text a terminal shows after receiving these bytes: its lines, each ended by "\n", then
// the line the cursor is on (empty when the bytes end with "\n"). "\n" starts a new line,
// as a terminal in its usual mode shows it; "\r" returns to the line's start; "ESC [ K"
// erases to the end of the line. Any other control byte or escape sequence, which a program
// should not send there, makes it nothing.
std::optional<std::string> screenAfter(std::string_view bytes);

// The texts a program drew in place, in order: each "\r", a text and "ESC [ K" (a line
// erased with no text is not one).
std::vector<std::string> redrawnTexts(const std::string& bytes);

// A command followed by more arguments.
std::vector<std::string> withArguments(std::vector<std::string> command,
                                       const std::vector<std::string>& arguments);

}  // namespace vadero::test
