// At a terminal: unvadero's progress meter while it extracts and tests a long archive, which
// leaves nothing behind and is never seen by a script; and names that would drive the
// terminal.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vadero::test {
namespace {

// Files and bytes of all there are, the rate, the time left, and maybe the percent of a
// file that takes a while.
const std::regex meterText(
    "[0-9]+/3 files, [0-9.]+ (B|KiB|MiB) of [0-9.]+ MiB \\([0-9]{1,3}%\\)"
    "(, [0-9.]+ (B|KiB|MiB|GiB)/s(, [0-9]+:[0-9]{2} left)?(, current file [0-9]{1,3}%)?)?");

// An archive whose big file takes a while to read back, between two small ones.
class UnvaderoTerminal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant(scratch_.path(), {{"tree/", ""}, {"tree/small", "alpha"}, {"tree/z", ""}}));
    ASSERT_TRUE(writeCompressibleText(scratch_ / "tree" / "big", 160 << 20));
    ASSERT_TRUE(endedWith(
        runVadero({"-cfs1", archive().native(), "tree"}, {.workingDirectory = scratch_.path()}), 0,
        ""));
  }
  fs::path archive() const { return scratch_ / "tree.pak"; }
  fs::path out() const { return scratch_ / "out"; }
  // The paths -v prints, in table order.
  std::string extractedLines() const {
    const auto names = namesInPackingOrder(scratch_ / "tree");
    std::string lines;
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      lines += name + "\n";
    }
    return lines;
  }

  ScratchDir scratch_;
};

struct MeterCase : NamedCase {
  bool test;  // -t rather than extracting with -v
  bool outputToPipe;
};

class UnvaderoTerminalMeter : public UnvaderoTerminal,
                              public testing::WithParamInterface<MeterCase> {};

TEST_P(UnvaderoTerminalMeter, RedrawsWhileItReadsAndLeavesOnlyTheRunsLines) {
  VADERO_NEEDS_A_PSEUDO_TERMINAL();
  const MeterCase& c = GetParam();
  const std::vector<std::string> arguments =
      c.test ? std::vector<std::string>{"-t", archive()}
             : std::vector<std::string>{"-v", "-d", out(), archive()};
  const TerminalResult result =
      runOnTerminal(withArguments(unvaderoCommand(), arguments),
                    {.workingDirectory = scratch_.path(), .outputToPipe = c.outputToPipe});
  ASSERT_TRUE(result.exitedWith(0));

  const std::vector<std::string> texts = redrawnTexts(result.terminal);
  EXPECT_GE(std::set<std::string>(texts.begin(), texts.end()).size(), 2u)
      << "at least two different redraws in " << testing::PrintToString(result.terminal);
  for (const std::string& text : texts) EXPECT_TRUE(std::regex_match(text, meterText)) << text;
  const std::string lines = c.test ? archive().native() + ": sound.\n" : extractedLines();
  EXPECT_EQ(screenAfter(result.terminal), c.outputToPipe ? "" : lines);
  EXPECT_EQ(result.out, c.outputToPipe ? lines : "");
  if (!c.test) {
    EXPECT_EQ(readFile(out() / "big"), readFile(scratch_ / "tree" / "big"));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, UnvaderoTerminalMeter,
                         testing::Values(MeterCase{{"Extract"}, false, false},
                                         MeterCase{{"ExtractOutputToAPipe"}, false, true},
                                         MeterCase{{"Test"}, true, false}),
                         caseName);

// The contents may be going to the very terminal a meter would be drawn on: none is.
TEST_F(UnvaderoTerminal, PrintingTheContentsDrawsNoMeter) {
  VADERO_NEEDS_A_PSEUDO_TERMINAL();
  const TerminalResult result =
      runOnTerminal(withArguments(unvaderoCommand(), {"-p", archive()}),
                    {.workingDirectory = scratch_.path(), .outputToPipe = true});
  ASSERT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.terminal, "");
  std::string contents;
  for (const std::string& name :
       namesInPackingOrder(scratch_ / "tree").value_or(std::vector<std::string>{})) {
    contents += readFile(scratch_ / "tree" / name).value_or("(unreadable)");
  }
  EXPECT_TRUE(result.out == contents) << "standard output is not the files' contents in order";
}

TEST_F(UnvaderoTerminal, WithoutATerminalStandardErrorStaysEmpty) {
  EXPECT_TRUE(endedWith(runUnvadero({"-v", "-d", out(), archive()}), 0, extractedLines()));
  EXPECT_TRUE(endedWith(runUnvadero({"-t", archive()}), 0, archive().native() + ": sound.\n"));
}

// Entry paths are shown with their control characters as \xNN wherever they go; the archive's
// name, as given, has them shown as "?" on a terminal only.
TEST(UnvaderoTerminalNames, NeverDriveTheTerminal) {
  VADERO_NOT_UNDER_LAUNCHER("Windows names cannot hold control characters");
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"tree/", ""}, {"tree/e\x1b[2Jsc", "1"}}));
  ASSERT_TRUE(endedWith(
      runVadero({"-cfs", "names.pak", "tree"}, {.workingDirectory = scratch.path()}), 0, ""));

  const std::vector<std::string> extract = {"-o", "-v", "-d", "out", "tree/names.pak"};
  EXPECT_TRUE(
      endedWith(runUnvadero(extract, {.workingDirectory = scratch.path()}), 0, "e\\x1B[2Jsc\n"));
  TerminalResult run = runOnTerminal(withArguments(unvaderoCommand(), extract),
                                     {.workingDirectory = scratch.path()});
  EXPECT_TRUE(run.exitedWith(0));
  EXPECT_EQ(run.terminal, "e\\x1B[2Jsc\n");

  // BEL, and CSI as a C1 character and as a byte.
  const std::vector<std::string> missing = {"-t",
                                            "no\x07su\xc2\x9b"
                                            "ch\x9b.pak"};
  const ProcessResult piped = runUnvadero(missing, {.workingDirectory = scratch.path()});
  EXPECT_TRUE(piped.exitedWith(1));
  EXPECT_EQ(piped.err,
            "Error: no\x07su\xc2\x9b"
            "ch\x9b.pak: cannot be opened: No such file or "
            "directory.\n");
  run = runOnTerminal(withArguments(unvaderoCommand(), missing),
                      {.workingDirectory = scratch.path()});
  EXPECT_TRUE(run.exitedWith(1));
  EXPECT_EQ(run.terminal, "Error: no?su?ch?.pak: cannot be opened: No such file or directory.\n");
}

}  // namespace
}  // namespace vadero::test
