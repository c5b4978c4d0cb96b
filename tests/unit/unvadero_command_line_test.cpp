/*
 * Checks the extractor's command line, its choice of entries by PATH, and the lines it lists.
 * Parsed commands are flattened to one string and compared whole, so an option that wrongly
 * changes another field shows up. Selections are fed a small tree entry by entry in table order,
 * and their answers become a string with one letter per entry. The usage text is also played
 * against the parser, so that the two cannot drift apart.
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

// Entries carry no parent: one at depth n belongs to the nearest directory before it at depth n -
// 1, so the order in a tree is part of its meaning.
struct TreeEntry {
  std::size_t depth;
  std::string name;
  bool isDirectory;
};

// A command as one line, to compare whole.
std::string describe(const Command& command) {
  // Indexed by the enumerator's value, so the words must stand in the order of Mode; a mode added
  // without a word here would read the wrong one or run past the end. The same holds for the next
  // table.
  static const char* const kModes[] = {"extract", "list", "names",   "test",
                                       "print",   "help", "version", "misuse"};
  static const char* const kExisting[] = {"ask", "replace", "keep"};
  std::string text = kModes[static_cast<int>(command.mode)];
  // For misuse, help and version the remaining fields are left out, so the tests do not pin what
  // the parser leaves in them.
  if (command.mode == Mode::Misuse) return text + ": " + command.misuse;
  if (command.mode == Mode::Help || command.mode == Mode::Version) return text;
  text += std::string(" ") + kExisting[static_cast<int>(command.existing)];
  if (command.verbose) text += " verbose";
  if (command.rawNames) text += " raw";
  if (command.oneLevel) text += " one level";
  text += " in " + command.directory + " " + command.archive;
  // Brackets keep the PATHs apart, even where one contains a space.
  for (const std::string& path : command.paths) text += " [" + path + "]";
  return text;
}

// Besides the getopt reading, the table fixes which message wins. Contradicting modes are named in
// the order -l, -t, -p, -1, -0, not as typed: "-plt" reports -l and -t. Help wins over a mode
// given with it, but not over an unknown option standing before it. "-p -d ." is refused although
// "." is the default, so it counts that -d was given, not what it says.
TEST(UnvaderoCommandLineTest, ReadsOptionsAsGetoptDoes) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string expected;
  };
  // Letters may be joined, and -d takes the rest of its word or else the next one: "-ovdout" is
  // -o, -v and the directory "out", while "-d -o" makes "-o" the directory. Options may follow the
  // archive, the last -d wins, a lone "-" is an operand, and after "--" everything is.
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
      {{"-1", "a.pak"}, "names ask in . a.pak"},
      {{"-0", "a.pak", "x/y", "z"}, "names ask raw in . a.pak [x/y] [z]"},
      {{"-1c", "a.pak", "x"}, "names ask one level in . a.pak [x]"},
      {{"a.pak", "-0c", "--", "-d..", "-1"}, "names ask raw one level in . a.pak [-d..] [-1]"},
      {{"-1", "-0", "a.pak"}, "misuse: -1 and -0 contradict each other."},
      {{"-l1", "a.pak"}, "misuse: -l and -1 contradict each other."},
      {{"-0p", "a.pak"}, "misuse: -p and -0 contradict each other."},
      {{"-c", "a.pak"}, "misuse: -c goes only with -1 or -0."},
      {{"-lc", "a.pak"}, "misuse: -c goes only with -1 or -0."},
      {{"-1v", "a.pak"}, "misuse: -1 takes nothing but the archive and PATHs."},
      {{"-0", "-d", "out", "a.pak"}, "misuse: -0 takes nothing but the archive and PATHs."},
      {{"-1", "-o", "a.pak"}, "misuse: -1 takes nothing but the archive and PATHs."},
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
    // The quotes make an empty argument or one with a space visible in a failure.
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
  // Without options found, the first loop would check nothing and the second would expect the real
  // letters to be refused.
  ASSERT_FALSE(options.empty());
  std::string letters;
  for (const test::UsageOption& option : options) {
    std::vector<std::string_view> arguments = {option.name};
    if (option.argument) arguments.push_back("out");
    arguments.push_back("a.pak");
    // Taken, if not on its own (-c goes with -1 or -0).
    const Command command = parseCommandLine(arguments);
    // Other misuse is let through: -c alone draws the complaint that it goes only with -1 or -0,
    // which shows the parser knows it.
    EXPECT_FALSE(command.mode == Mode::Misuse && command.misuse.starts_with("Unknown option"))
        << option.name << ": " << command.misuse;
    // Long options such as --help are longer than two characters and add no letter.
    if (option.name.size() == 2) letters += option.name[1];
  }
  for (char letter = '0'; letter <= 'z'; ++letter) {
    // The range from '0' to 'z' also runs over punctuation in ASCII, which is passed over here.
    if (!std::isalnum(static_cast<unsigned char>(letter)) ||
        letters.find(letter) != std::string::npos) {
      continue;
    }
    // The braces build a two-character string. It is a named variable because the argument list
    // below only views its characters.
    const std::string option = {'-', letter};
    const std::vector<std::string_view> arguments = {option, "a.pak"};
    EXPECT_EQ(describe(parseCommandLine(arguments)), "misuse: Unknown option " + option + ".");
  }
}

// Per entry in table order: o(utside), b(rought), e(ntered: its entries are met), B(oth).
std::string reachesOver(Selection& selection, const std::vector<TreeEntry>& tree) {
  // The selection is changed by each call, so the entries must be entered in table order, a
  // directory before what it holds.
  std::string reaches;
  for (const TreeEntry& entry : tree) {
    const Reach reach = selection.enter(entry.depth, entry.name, entry.isDirectory);
    reaches += reach.brought ? (reach.entered ? 'B' : 'b') : (reach.entered ? 'e' : 'o');
  }
  return reaches;
}

// The string has one letter per tree entry, and the unmatched PATHs are expected as they were
// spelled and in the order given.
struct SelectionCase {
  std::vector<std::string> paths;
  std::string reaches;
  std::vector<std::string> unmatched;
};

// The worked example and a little more, in table order.
const std::vector<TreeEntry> kTree = {{0, "a", false}, {0, "d", true},  {1, "b", false},
                                      {1, "e", true},  {2, "f", false}, {0, "g", true},
                                      {1, "b", false}, {0, "h", false}};

void expectReaches(const std::vector<TreeEntry>& tree, Scope scope,
                   const std::vector<SelectionCase>& cases) {
  for (const SelectionCase& c : cases) {
    // Each case needs a fresh selection, since walking one changes it. The unmatched PATHs are
    // asked for after the whole tree, because the last entry may still match one.
    Selection selection(c.paths, scope);
    EXPECT_EQ(reachesOver(selection, tree), c.reaches) << testing::PrintToString(c.paths);
    EXPECT_EQ(selection.unmatched(), c.unmatched) << testing::PrintToString(c.paths);
  }
}

TEST(UnvaderoSelectionTest, BringsTheEntryWhatIsUnderItAndTheWayThere) {
  // The letters stand for a, d, d/b, d/e, d/e/f, g, g/b, h. For "d/e/f" both d and d/e are brought
  // and entered as the way there, while d/b stays outside. No PATH at all brings everything, but
  // an empty PATH matches nothing. One trailing slash is accepted, a doubled slash inside is not.
  expectReaches(kTree, Scope::Subtrees,
                {
                    {{}, "bBbBbBbb", {}},
                    {{"a"}, "booooooo", {}},
                    {{"d"}, "oBbBbooo", {}},
                    {{"d/"}, "oBbBbooo", {}},
                    {{"d/e/f"}, "oBoBbooo", {}},
                    {{"d/b", "g/b"}, "oBbooBbo", {}},
                    {{"a/b"}, "oooooooo", {"a/b"}},
                    {{"d/x", "h", "d//b", ""}, "oBooooob", {"d/x", "d//b", ""}},
                    {{"d", "d/e"}, "oBbBbooo", {}},
                    {{"d", "d/"}, "oBbBbooo", {}},
                });
}

// One level: what each PATH's directory holds, or the root's entries; only the way to the
// PATHs is entered.
TEST(UnvaderoSelectionTest, ForOneLevelBringsWhatEachDirectoryHolds) {
  // Here the way is entered without being brought: "d" gives e for d, then b for d/b and d/e, and
  // d/e/f stays outside. With "d/e" added, d/e is both listed and entered, hence B. A PATH naming
  // a file brings nothing, yet it counts as matched.
  expectReaches(kTree, Scope::Children,
                {
                    {{}, "bbooobob", {}},
                    {{"d"}, "oebboooo", {}},
                    {{"d/e/"}, "oeoebooo", {}},
                    {{"d", "d/e"}, "oebBbooo", {}},
                    {{"a"}, "oooooooo", {}},
                    {{"g", "x"}, "oooooebo", {"x"}},
                });
}

// A PATH as -l shows it names its entry: "\xHH" is the byte, in either case, whatever its
// value; every other byte, a backslash too, stands for itself.
TEST(UnvaderoSelectionTest, TakesAPathAsListedOrRaw) {
  const std::vector<TreeEntry> tree = {{0, "new\nline", false},   {0, "new\\x0Aline", false},
                                       {0, "back\\slash", false}, {0, "A", false},
                                       {0, "c1\x9B", false},      {0, "d\tir", true},
                                       {1, "\x01", false}};
  // Escapes are decoded once. "new\x0Aline" reaches the name with the real newline, and the name
  // that holds those four characters literally needs its backslash written as \x5C. An escape that
  // is cut short or has a non-hex digit stands for itself, so "\x4" matches nothing here. Two
  // spellings of one entry both count as matched.
  expectReaches(tree, Scope::Subtrees,
                {
                    {{"new\\x0Aline"}, "boooooo", {}},
                    {{"new\nline"}, "boooooo", {}},
                    {{"new\\x5Cx0Aline"}, "obooooo", {}},
                    {{"back\\slash", "back\\x5cslash"}, "ooboooo", {}},
                    {{"\\x41", "c1\\x9b"}, "ooobboo", {}},
                    {{"d\\x09ir/\\x01"}, "oooooBb", {}},
                    {{"\\x4", "\\x4g", "\\"}, "ooooooo", {"\\x4", "\\x4g", "\\"}},
                });
}

// Ten columns are a minimum: the eleven-digit size pushes the rest of its line to the right
// instead of being cut. Control bytes in names are shown as \xHH, so an entry stays on one line.
// In the totals only a count of 1 takes the singular; 0 takes the plural.
TEST(UnvaderoListingTest, LinesHaveTenColumnsPerSize) {
  EXPECT_EQ(fileLine(5, 17, "a"), "         5         17  a");
  EXPECT_EQ(fileLine(0xFFFF'FFFFu, 12'345'678'901ull, "big"), "4294967295 12345678901  big");
  EXPECT_EQ(directoryLine("d"), "         -          -  d/");
  EXPECT_EQ(fileLine(1, 13, "odd\nname"), "         1         13  odd\\x0Aname");
  EXPECT_EQ(totalsLine(12, 36, 2, 1), "        12         36  2 files, 1 directory");
  EXPECT_EQ(totalsLine(0, 0, 1, 0), "         0          0  1 file, 0 directories");
}

}  // namespace
}  // namespace vadero::unvadero
