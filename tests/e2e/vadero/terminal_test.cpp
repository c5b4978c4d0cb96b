// At a terminal: the progress meter of a long pack, which leaves nothing behind and is never
// seen by a script, and names whose control characters would drive the terminal.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace vadero::test::vadero_e2e {
namespace {

// Files and bytes done, the rate, and maybe the percent of a file that takes a while.
const std::regex meterText(
    "[0-9]+ files?, [0-9]+(\\.[0-9])? (B|KiB|MiB|GiB)"
    "(, [0-9]+(\\.[0-9])? (B|KiB|MiB|GiB)/s(, current file [0-9]{1,3}%)?)?");

// A file that takes seconds to pack at level 9, listed first, so that the lines of two small
// ones come while the meter is on the screen.
class CliTerminalLongPack : public testing::Test {
 protected:
  // The big file is 64 << 20 = 67,108,864 bytes, enough work at level 9 for the meter to redraw.
  // Its name may change in the renaming, so the tests take names from entries() and do not spell
  // them out.
  void SetUp() override {
    ASSERT_TRUE(plant(scratch_.path(), {{"dir/", ""}, {"dir/small.txt", "alpha"}, {"dir/z", ""}}));
    ASSERT_TRUE(writeCompressibleText(dir() / "big", 64 << 20));
    // Under a launcher, which lists by name, every name tried comes before the others.
    ASSERT_TRUE(renameUntilListed(dir(), "big", [](const auto& names, const std::string& name) {
      // An empty listing is refused first, since front() on it would be undefined.
      return !names.empty() && names.front() == name;
    })) << "no name tried puts the big file first in the listing";
  }
  fs::path dir() const { return scratch_ / "dir"; }
  // The tests call this after the run, when the new archive already lies in the packed directory,
  // so x.pak has to be left out of what is expected.
  std::vector<TreeEntry> entries() const { return packableEntries(dir(), false, {"x.pak"}); }

  ScratchDir scratch_;
};

struct MeterCase : NamedCase {
  const char* optionWord;
  bool outputToPipe;
  // Width of the terminal; each meter text must be shorter than this, so at 30 columns it has at
  // most 29 characters.
  unsigned short columns;
};

class CliTerminalMeter : public CliTerminalLongPack,
                         public testing::WithParamInterface<MeterCase> {};

// The raw terminal bytes are checked twice: split into the texts drawn, to judge the meter itself,
// and played through to the final screen, to show that it was wiped.
TEST_P(CliTerminalMeter, RedrawsDuringALongPackAndLeavesOnlyTheRunsLines) {
  VADERO_NEEDS_A_PSEUDO_TERMINAL();
  const MeterCase& c = GetParam();
  const TerminalResult result = runOnTerminal(
      withArguments(vaderoCommand(), {c.optionWord, "x.pak", "dir"}),
      {.workingDirectory = scratch_.path(), .outputToPipe = c.outputToPipe, .columns = c.columns});
  ASSERT_TRUE(result.exitedWith(0));

  const std::vector<std::string> texts = redrawnTexts(result.terminal);
  // The set drops repeats, so a meter drawn again and again with the same figures does not pass.
  EXPECT_GE(std::set<std::string>(texts.begin(), texts.end()).size(), 2u)
      << "at least two different redraws in " << testing::PrintToString(result.terminal);
  for (const std::string& text : texts) {
    EXPECT_TRUE(std::regex_match(text, meterText)) << text;
    // At 30 columns "3 files, 12.5 MiB, 8.1 MiB/s" fits with 28 characters, while adding ",
    // current file 40%" makes 46 and fails. The pattern accepts both forms.
    EXPECT_LT(text.size(), c.columns) << text;
  }
  const std::string lines = entryLines(entries(), verbosityOf(c.optionWord));
  EXPECT_EQ(screenAfter(result.terminal), c.outputToPipe ? "" : lines);
  // The search for the last line starts at size - 2 to step over the final newline: in "aa\nbb\n"
  // it finds index 2 and yields "bb\n". With a single line nothing is found, and npos + 1 wraps to
  // 0, which takes the whole text.
  if (!c.outputToPipe) {
    // The meter was on the screen before the last line came.
    const std::string lastLine = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
    // The sequence erases to the end of the line. If it never appears, find gives npos, which is
    // less than nothing, and the check fails.
    EXPECT_LT(result.terminal.find("\x1b[K"), result.terminal.rfind(lastLine));
  }
  // With output in a pipe, the meter still goes to the terminal and the pipe gets the entry lines
  // alone.
  EXPECT_EQ(result.out, c.outputToPipe ? lines : "");
  EXPECT_TRUE(archiveHolds(dir() / "x.pak", entries(), false));
}

INSTANTIATE_TEST_SUITE_P(Runs, CliTerminalMeter,
                         testing::Values(MeterCase{{"Normal"}, "-cf9", false, 80},
                                         MeterCase{{"Verbose"}, "-cfv9", false, 80},
                                         MeterCase{{"OutputToAPipe30Columns"}, "-cf9", true, 30}),
                         caseName);

TEST_F(CliTerminalLongPack, SilentShowsNoMeter) {
  VADERO_NEEDS_A_PSEUDO_TERMINAL();
  const TerminalResult result =
      runOnTerminal(withArguments(vaderoCommand(), {"-cfs9", "x.pak", "dir"}),
                    {.workingDirectory = scratch_.path()});
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.terminal, "");
  EXPECT_TRUE(archiveHolds(dir() / "x.pak", entries(), false));
}

// This one needs no pseudo-terminal, so it also runs under a launcher.
TEST_F(CliTerminalLongPack, WithoutATerminalStandardErrorStaysEmpty) {
  const ProcessResult result =
      runVadero({"-cf9", "x.pak", "dir"}, {.workingDirectory = scratch_.path()});
  EXPECT_TRUE(endedWith(result, 0, entryLines(entries(), Verbosity::normal)));
  EXPECT_TRUE(archiveHolds(dir() / "x.pak", entries(), false));
}

// The names below with every control character shown as "?".
const std::map<std::string, std::string> shownNames = {
    {"e\x1b[2Jsc", "e?[2Jsc"},
    {"b\x07"
     "el",
     "b?el"},
    {"new\nline", "new?line"},
};

// Changes the paths only and keeps the listing order. A path missing from the map makes at()
// throw.
std::vector<TreeEntry> shown(std::vector<TreeEntry> entries) {
  for (TreeEntry& entry : entries) entry.path = shownNames.at(entry.path);
  return entries;
}

struct NameCase {
  const char* what;
  std::vector<std::string> arguments;
  // Serves as standard input in the piped run and as keystrokes in the terminal run.
  std::string typed;
  int status;
  std::string toPipe;
  std::string onTerminal;
};

TEST(CliTerminalNames, ControlCharactersShowAsQuestionMarksOnATerminalOnly) {
  VADERO_NOT_UNDER_LAUNCHER("Windows names cannot hold control characters");
  ScratchDir scratch;
  // The archive in "asked" exists beforehand so that a run without f has something to ask about.
  std::vector<Planted> tree = {
      {"names/", ""}, {"fifo/", ""}, {"asked/", ""}, {"asked/q\x1b[2J.pak", emptyArchive()}};
  for (const auto& [name, _] : shownNames) tree.push_back({"names/" + name, name});
  ASSERT_TRUE(plant(scratch.path(), tree));
  ASSERT_TRUE(makeFifo(scratch / "fifo" / "f\x1b]0;x\x07ifo"));
  // Taken once for both packing cases: the second finds the x.pak of the first, which must not
  // count as an entry.
  const std::vector<TreeEntry> entries = packableEntries(scratch / "names", false, {"x.pak"});
  ASSERT_EQ(entries.size(), shownNames.size());

  // Every case runs twice on the same tree, so the first run must not change what the second
  // prints. Answering "n" keeps the old archive, and the question comes again.
  const std::vector<NameCase> cases = {
      {"entry lines",
       {"-cf", "x.pak", "names"},
       "",
       0,
       entryLines(entries, Verbosity::normal),
       entryLines(shown(entries), Verbosity::normal)},
      {"verbose entry lines",
       {"-cfv", "x.pak", "names"},
       "",
       0,
       entryLines(entries, Verbosity::verbose),
       entryLines(shown(entries), Verbosity::verbose)},
      {"a warning",
       {"-cf", "x.pak", "fifo"},
       "",
       0,
       "Warning: Skipped f\x1b]0;x\x07ifo: not a regular file.\n",
       "Warning: Skipped f?]0;x?ifo: not a regular file.\n"},
      {"an error",
       {"-cf", "no\x07where/x.pak", "names"},
       "",
       1,
       "Error: Cannot create archive no\x07where/x.pak: No such file or directory.\n",
       "Error: Cannot create archive no?where/x.pak: No such file or directory.\n"},
      {"the question",
       {"-c", "q\x1b[2J.pak", "asked"},
       "n",
       0,
       "q\x1b[2J.pak already exists. Overwrite? (y/n/a):",
       "q?[2J.pak already exists. Overwrite? (y/n/a):"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOptions piped{.inputBytes = c.typed, .workingDirectory = scratch.path()};
    EXPECT_TRUE(endedWith(runVadero(c.arguments, piped), c.status, c.toPipe));

    const TerminalResult result =
        runOnTerminal(withArguments(vaderoCommand(), c.arguments),
                      {.workingDirectory = scratch.path(), .typed = c.typed});
    EXPECT_TRUE(result.exitedWith(c.status));
    // An exact match of raw bytes: a meter drawn in these short runs, or an echo of the typed "n",
    // would fail it.
    EXPECT_EQ(result.terminal, c.onTerminal);
  }
}

}  // namespace
}  // namespace vadero::test::vadero_e2e
