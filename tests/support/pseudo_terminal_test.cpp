/*
 * Checks the two readers of terminal bytes against literal strings, then runs a small shell script
 * on a real pseudo-terminal. The script reports from inside which streams are a terminal, the
 * window size and the word it read, so a single expected string covers the wiring, the size and
 * the typing together.
 */
#include "tests/support/pseudo_terminal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vadero::test {
namespace {

TEST(ScreenAfterTest, ShowsWhatStaysOnTheScreen) {
  struct Case {
    std::string bytes;
    std::optional<std::string> screen;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"one\ntwo\n", "one\ntwo\n"},
      {"one\ntwo", "one\ntwo"},
      {"long line\rab", "abng line"},  // "\r" goes back, overwriting
      {"meter\r\x1b[K", ""},           // erased from the cursor on
      {"meter 1\rmeter 2\x1b[K\r\x1b[Kline\n", "line\n"},
      {"longer\rab\x1b[K", "ab"},
      {"ab\x1b[Kc", "abc"},              // nothing past the cursor to erase
      {"name\x07\n", std::nullopt},      // a bell the program should not ring
      {"\x1b[2Jcleared", std::nullopt},  // nor any other sequence
      {"\x1b", std::nullopt},
      {"a\x7f", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenAfter(c.bytes), c.screen) << testing::PrintToString(c.bytes);
  }
}

TEST(RedrawnTextsTest, AreTheTextsDrawnInPlace) {
  // The bare erase has no text and "cut" has no erase after it, so neither is listed.
  EXPECT_EQ(redrawnTexts("\rone\x1b[K\rtwo\x1b[K\r\x1b[Kline\n\rthree\x1b[K\rcut"),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(redrawnTexts("plain\nlines\n"), std::vector<std::string>{});
}

// What the shell finds: which streams are the terminal, and the terminal's size.
const std::vector<std::string> reportingShell = {
    "/bin/sh", "-c",
    "if test -t 0 && test -t 2; then printf T; fi; if test -t 1; then printf T; else printf P; "
    "fi; printf e >&2; stty size; read word; printf '[%s]' \"$word\"; exit 3"};

TEST(RunOnTerminalTest, StandardStreamsAreTheTerminal) {
  const TerminalResult result = runOnTerminal(reportingShell, {.typed = "hi\n", .columns = 33});
  EXPECT_TRUE(result.exitedWith(3));
  // The first T stands for streams 0 and 2, the second for stream 1. The e comes by way of
  // standard error, 24 is the fixed number of rows, and the typed word is not echoed.
  EXPECT_EQ(result.terminal, "TTe24 33\n[hi]");
  EXPECT_EQ(result.out, "");
}

TEST(RunOnTerminalTest, StandardOutputCanGoToAPipe) {
  const TerminalResult result =
      runOnTerminal(reportingShell, {.outputToPipe = true, .typed = "hi\n"});
  EXPECT_TRUE(result.exitedWith(3));
  EXPECT_EQ(result.terminal, "e");
  // P replaces the second T, and only the e, written to standard error, stays on the terminal.
  EXPECT_EQ(result.out, "TP24 80\n[hi]");
}

TEST(RunOnTerminalTest, AProgramThatCannotBeRunSaysSo) {
  // This path passes the check for a slash and fails in the child's execv, while the bare "sh"
  // below is refused before the fork.
  EXPECT_FALSE(runOnTerminal({"/nonexistent/program"}).exitedWith(0));
  EXPECT_FALSE(runOnTerminal({"sh"}).exitedWith(0)) << "a program given without its path";
}

}  // namespace
}  // namespace vadero::test
