/*
 * Tests the command line at two levels: parseOptionWord on single option words, then
 * parseCommandLine on whole argument lists. The table of words states just what departs from the
 * starting values. The later tests look at which alternative comes back, a UsageRequest with its
 * exit status or an ArchiveJob with its names.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "vadero/command_line.hpp"

namespace vadero {
namespace {

// The defaults are the expected starting values, so the row {"-", true} checks them all; they have
// to change together with the parser's. Fields are filled by position, so a row that sets the
// level must spell out those before it.
struct WordCase {
  std::string_view word;
  bool valid;
  Verbosity verbosity = Verbosity::Normal;
  RunMode mode = RunMode::Compress;
  bool recurse = false;
  // -1 means that no digit was given, which differs from the level 0 that "-0" asks for.
  int level = -1;
  bool assumeYes = false;

  // The quotes keep the empty word visible in the output.
  friend void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.word << '"'; }
};

class OptionWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(OptionWordTest, GivesTheSettingsItAsksFor) {
  const WordCase& c = GetParam();
  const auto settings = parseOptionWord(c.word);
  ASSERT_EQ(settings.has_value(), c.valid) << c.word;
  // Rows with an invalid word end here, as there are no settings to read; their remaining fields
  // are not compared.
  if (!settings) return;
  EXPECT_EQ(settings->verbosity, c.verbosity) << c.word;
  EXPECT_EQ(settings->mode, c.mode) << c.word;
  EXPECT_EQ(settings->recurse, c.recurse) << c.word;
  EXPECT_EQ(settings->compressionLevel, c.level) << c.word;
  EXPECT_EQ(settings->assumeYes, c.assumeYes) << c.word;
}

// Digits count one by one: "-19" is 1 and 9, not nineteen, and gives 9, while "-c5r3" gives 5.
// Words such as "-" cannot serve as test names, so the cases are numbered and PrintTo tells them
// apart.
INSTANTIATE_TEST_SUITE_P(
    Words, OptionWordTest,
    testing::Values(
        // "-" alone: every starting value.
        WordCase{"-", true}, WordCase{"-c", true},
        WordCase{"-l", true, Verbosity::Normal, RunMode::List},
        WordCase{"-r", true, Verbosity::Normal, RunMode::Compress, true},
        WordCase{"-f", true, Verbosity::Normal, RunMode::Compress, false, -1, true},
        WordCase{"-s", true, Verbosity::Silent}, WordCase{"-v", true, Verbosity::Verbose},
        WordCase{"-n", true},
        // "n" never contradicts: it names the starting value.
        WordCase{"-ns", true, Verbosity::Silent}, WordCase{"-vn", true, Verbosity::Verbose},
        // The highest digit wins, wherever it stands.
        WordCase{"-0", true, Verbosity::Normal, RunMode::Compress, false, 0},
        WordCase{"-19", true, Verbosity::Normal, RunMode::Compress, false, 9},
        WordCase{"-91", true, Verbosity::Normal, RunMode::Compress, false, 9},
        WordCase{"-c5r3", true, Verbosity::Normal, RunMode::Compress, true, 5},
        // Order, repetition and other characters do not matter.
        WordCase{"-rrcfvx9", true, Verbosity::Verbose, RunMode::Compress, true, 9, true},
        WordCase{"-lrv", true, Verbosity::Verbose, RunMode::List, true},
        // Upper case letters are not options.
        WordCase{"-C", true}, WordCase{"-CLRFSV", true}, WordCase{"-Sv", true, Verbosity::Verbose},
        // Contradictions, in any order and position.
        WordCase{"-cl", false}, WordCase{"-lc", false}, WordCase{"-c9rl", false},
        WordCase{"-sv", false}, WordCase{"-vfs", false},
        // Not an option word.
        WordCase{"c", false}, WordCase{"", false}, WordCase{"+c", false}, WordCase{"c-", false}));

// The vector is gone on return, but the views in it point at string literals, which last for the
// whole run.
Command parse(std::vector<std::string_view> args) { return parseCommandLine(args); }

// An empty list is a request for help and ends in success, unlike the wrong counts and bad words
// of the next test.
TEST(ArgumentsTest, NoArgumentsAsksForHelp) {
  auto parsed = parse({});
  ASSERT_TRUE(std::holds_alternative<UsageRequest>(parsed));
  EXPECT_EQ(std::get<UsageRequest>(parsed).exitStatus, kExitSuccess);
}

TEST(ArgumentsTest, MisuseGivesTheMisuseStatus) {
  const std::vector<std::vector<std::string_view>> misuses = {
      {"-c"},                          // one argument
      {"-c", "a.pak", "dir", "more"},  // four
      {"c", "a.pak"},                  // no leading "-"
      {"-cl", "a.pak"},
      {"-sv", "a.pak", "dir"},
  };
  for (const auto& args : misuses) {
    auto parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<UsageRequest>(parsed)) << args.size();
    EXPECT_EQ(std::get<UsageRequest>(parsed).exitStatus, kExitMisuse);
  }
}

// The leading space and the trailing slash must survive, and a directory left out becomes ".".
TEST(ArgumentsTest, NamesArePassedOnUnchanged) {
  auto withDirectory = parse({"-c", "../out/x.pak", " odd dir/"});
  ASSERT_TRUE(std::holds_alternative<ArchiveJob>(withDirectory));
  EXPECT_EQ(std::get<ArchiveJob>(withDirectory).archiveName, "../out/x.pak");
  EXPECT_EQ(std::get<ArchiveJob>(withDirectory).targetDirectory, " odd dir/");

  auto withoutDirectory = parse({"-c", "x.pak"});
  ASSERT_TRUE(std::holds_alternative<ArchiveJob>(withoutDirectory));
  EXPECT_EQ(std::get<ArchiveJob>(withoutDirectory).targetDirectory, ".");
}

}  // namespace
}  // namespace vadero
