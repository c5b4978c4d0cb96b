/*
 * Checks how an argument list becomes a Command, which entries of a tree a set of paths selects,
 * and how listing lines are laid out. The command line tests flatten the parsed Command into one
 * string, so a single comparison covers mode, overwrite choice, directory, archive and paths
 * together. The selection test feeds a small tree to one Selection entry by entry, because the
 * answer for an entry depends on the directories entered before it. The listing test compares
 * finished lines, spaces included.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/output.hpp"
#include "unvadero/command_line.hpp"
#include "unvadero/listing.hpp"
#include "unvadero/selection.hpp"
#include "unvadero/usage.hpp"

namespace vadero::unvadero {
namespace {

// A command as one line, to compare whole.
std::string describe(const Command& command) {
  // Both tables are indexed by the enumerator's value, so their order has to follow that of Mode
  // and Existing; an enumerator put in the middle would shift the words after it.
  static const char* const kModes[] = {"extract", "list",    "test",  "print",
                                       "help",    "version", "misuse"};
  static const char* const kExisting[] = {"ask", "replace", "keep"};
  std::string text = kModes[static_cast<int>(command.mode)];
  if (command.mode == Mode::Misuse) return text + ": " + command.misuse;
  if (command.mode == Mode::Help || command.mode == Mode::Version) return text;
  text += std::string(" ") + kExisting[static_cast<int>(command.existing)];
  if (command.verbose) text += " verbose";
  text += " in " + command.directory + " " + command.archive;
  for (const std::string& path : command.paths) text += " [" + path + "]";
  return text;
}

TEST(UnvaderoCommandLineTest, ReadsOptionsAsGetoptDoes) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string expected;
  };
  // "-ovdout" sets replace and verbose, then d takes the rest of the word, "out", as the
  // directory. "-d -o a.pak" makes "-o" the directory, since the word after -d is taken whatever
  // it looks like. "-x --help" is a misuse because parsing returns at the first unknown option,
  // while "-lh" is help because contradictions and operands are judged after the whole line is
  // read.
  const std::vector<Case> cases = {
      {{"a.pak"}, "extract ask in . a.pak"},
      {{"-o", "a.pak"}, "extract replace in . a.pak"},
      {{"-n", "a.pak"}, "extract keep in . a.pak"},
      {{"-v", "-d", "out", "a.pak", "x/y", "z"}, "extract ask verbose in out a.pak [x/y] [z]"},
      {{"-ovdout", "a.pak"}, "extract replace verbose in out a.pak"},
      {{"-vd", "out dir", "a.pak"}, "extract ask verbose in out dir a.pak"},
      {{"a.pak", "-v", "p", "-d", "o"}, "extract ask verbose in o a.pak [p]"},
      {{"-d", "one", "-d", "two", "a.pak"}, "extract ask in two a.pak"},
      {{"--", "-o", "-v"}, "extract ask in . -o [-v]"},
      {{"-", "x"}, "extract ask in . - [x]"},
      {{"-d", "-o", "a.pak"}, "extract ask in -o a.pak"},
      {{"-l", "a.pak"}, "list ask in . a.pak"},
      {{"a.pak", "-t"}, "test ask in . a.pak"},
      {{"-p", "a.pak"}, "print ask in . a.pak"},
      {{"a.pak", "x/y", "-p", "z"}, "print ask in . a.pak [x/y] [z]"},
      {{"-p", "--", "a.pak", "-v"}, "print ask in . a.pak [-v]"},
      {{"-ph"}, "help"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"-x", "--help"}, "misuse: Unknown option -x."},
      {{"a.pak", "-lh"}, "help"},
      {{"--version"}, "version"},
      {{}, "misuse: No archive given."},
      {{"-v"}, "misuse: No archive given."},
      {{"-on", "a.pak"}, "misuse: -o and -n contradict each other."},
      {{"-l", "-t", "a.pak"}, "misuse: -l and -t contradict each other."},
      {{"-l", "-p", "a.pak"}, "misuse: -l and -p contradict each other."},
      {{"-pt", "a.pak"}, "misuse: -t and -p contradict each other."},
      {{"-plt", "a.pak"}, "misuse: -l and -t contradict each other."},
      {{"-p"}, "misuse: No archive given."},
      {{"-pv", "a.pak"}, "misuse: -p takes nothing but the archive and PATHs."},
      {{"-p", "-o", "a.pak", "x"}, "misuse: -p takes nothing but the archive and PATHs."},
      {{"-n", "a.pak", "-p"}, "misuse: -p takes nothing but the archive and PATHs."},
      {{"-p", "-d", ".", "a.pak"}, "misuse: -p takes nothing but the archive and PATHs."},
      {{"-l", "a.pak", "x"}, "misuse: -l takes nothing but the archive."},
      {{"-lv", "a.pak"}, "misuse: -l takes nothing but the archive."},
      {{"-t", "-o", "a.pak"}, "misuse: -t takes nothing but the archive."},
      {{"-t", "-d", ".", "a.pak"}, "misuse: -t takes nothing but the archive."},
      {{"-l"}, "misuse: No archive given."},
      {{"a.pak", "-d"}, "misuse: Option -d needs a directory."},
      {{"-d", "", "a.pak"}, "misuse: Option -d needs a directory."},
      {{"-q", "a.pak"}, "misuse: Unknown option -q."},
      {{"-O", "a.pak"}, "misuse: Unknown option -O."},
      {{"--overwrite", "a.pak"}, "misuse: Unknown option --overwrite."},
  };
  for (const Case& c : cases) {
    // Quoted one by one, so a failure shows where a word such as 'out dir' begins and ends.
    std::string joined;
    for (const std::string_view argument : c.arguments)
      joined += " '" + std::string(argument) + "'";
    EXPECT_EQ(describe(parseCommandLine(c.arguments)), c.expected) << joined;
  }
}

// What --help prints and what the parser reads agree: every option the usage text lists is
// taken (with an argument where it names one), and no other letter is.
TEST(UnvaderoCommandLineTest, TakesTheOptionsTheUsageTextListsAndNoOthers) {
  const std::vector<test::UsageOption> options = test::optionsInUsage(kUsageText);
  ASSERT_FALSE(options.empty());
  std::string letters;
  for (const test::UsageOption& option : options) {
    std::vector<std::string_view> arguments = {option.name};
    // Without a word of its own, an option that takes an argument would swallow "a.pak" and leave
    // no archive.
    if (option.argument) arguments.push_back("out");
    arguments.push_back("a.pak");
    const Command command = parseCommandLine(arguments);
    EXPECT_NE(command.mode, Mode::Misuse) << option.name << ": " << command.misuse;
    // Long names such as --help are tried above but have no single letter to add.
    if (option.name.size() == 2) letters += option.name[1];
  }
  for (char letter = '0'; letter <= 'z'; ++letter) {
    // The range from '0' to 'z' also crosses punctuation, which is skipped along with the listed
    // letters; the cast keeps isalnum within the values it accepts.
    if (!std::isalnum(static_cast<unsigned char>(letter)) ||
        letters.find(letter) != std::string::npos) {
      continue;
    }
    const std::string option = {'-', letter};
    const std::vector<std::string_view> arguments = {option, "a.pak"};
    EXPECT_EQ(describe(parseCommandLine(arguments)), "misuse: Unknown option " + option + ".");
  }
}

TEST(UnvaderoSelectionTest, BringsTheEntryWhatIsUnderItAndTheWayThere) {
  // The worked example and a little more, in table order: depth, name, directory.
  struct Entry {
    std::size_t depth;
    std::string name;
    bool isDirectory;
  };
  const std::vector<Entry> tree = {{0, "a", false}, {0, "d", true},  {1, "b", false},
                                   {1, "e", true},  {2, "f", false}, {0, "g", true},
                                   {1, "b", false}, {0, "h", false}};
  struct Case {
    std::vector<std::string> paths;
    std::string reaches;  // per entry: o(utside), l(eading), s(elected)
    std::vector<std::string> unmatched;
  };
  const std::vector<Case> cases = {
      {{}, "ssssssss", {}},           {{"a"}, "sooooooo", {}},
      {{"d"}, "ossssooo", {}},        {{"d/"}, "ossssooo", {}},
      {{"d/e/f"}, "ololsooo", {}},    {{"d/b", "g/b"}, "olsoolso", {}},
      {{"a/b"}, "oooooooo", {"a/b"}}, {{"d/x", "h", "d//b", ""}, "olooooos", {"d/x", "d//b", ""}},
      {{"d", "d/e"}, "ossssooo", {}},
  };
  const char kReach[] = {'o', 'l', 's'};
  for (const Case& c : cases) {
    // One per case, since it carries state from entry to entry: with the path "d", the "b" at
    // depth 1 under "d" is selected and the one under "g" is not, though depth and name are the
    // same.
    Selection selection(c.paths);
    std::string reaches;
    for (const Entry& entry : tree) {
      reaches +=
          kReach[static_cast<int>(selection.enter(entry.depth, entry.name, entry.isDirectory))];
    }
    EXPECT_EQ(reaches, c.reaches) << testing::PrintToString(c.paths);
    // Leading towards a path is not a match: "d/x" makes "d" leading, yet stays unmatched as no
    // "x" follows. "d/e" given beside "d" does count as matched, although "d" already brings it.
    EXPECT_EQ(selection.unmatched(), c.unmatched) << testing::PrintToString(c.paths);
  }
}

TEST(UnvaderoListingTest, LinesHaveTenColumnsPerSize) {
  // Each size is padded to ten columns, with one space between them and two before the name.
  // Eleven digits widen the column and are not cut.
  EXPECT_EQ(fileLine(5, 17, "a"), "         5         17  a");
  EXPECT_EQ(fileLine(0xFFFF'FFFFu, 12'345'678'901ull, "big"), "4294967295 12345678901  big");
  EXPECT_EQ(directoryLine("d"), "         -          -  d/");
  // A line break in a name is written as \x0A, so an entry keeps to one line.
  EXPECT_EQ(fileLine(1, 13, "odd\nname"), "         1         13  odd\\x0Aname");
  EXPECT_EQ(totalsLine(12, 36, 2, 1), "        12         36  2 files, 1 directory");
  EXPECT_EQ(totalsLine(0, 0, 1, 0), "         0          0  1 file, 0 directories");
}

}  // namespace
}  // namespace vadero::unvadero
