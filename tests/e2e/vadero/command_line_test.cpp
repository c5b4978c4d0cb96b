// The command line: the usage text, misuse, option words with no letter that counts, and
// several compression digits in one word.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

namespace vadero::test::vadero_e2e {
namespace {

TEST(CliCommandLine, NoArgumentsPrintsTheUsageTextAndSucceeds) {
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"a.txt", "alpha"}}));
  const Snapshot before = backdatedSnapshot(scratch.path());

  const ProcessResult result = runVadero({}, {.workingDirectory = scratch.path()});

  EXPECT_TRUE(endedWith(result, 0, usageText));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

// The banner that begins the usage text, as --version shows it.
const std::string banner = "vadero " VADERO_VERSION
                           "\n"
                           "  A tool that creates compressed RAZOZOZU files using zlib.\n"
                           "  Written by the vadero authors.\n";

struct HelpCase : NamedCase {
  std::vector<std::string> arguments;
  int status;
  const std::string* out;  // what standard output holds, all of it
};

class CliHelpAndVersion : public testing::TestWithParam<HelpCase> {};

// "--help" and "--version" are asked for only alone; with more arguments they stay option
// words ("--version" holds both "s" and "v"). Run where "dir" holds a file, so that a run
// that went ahead would leave an archive behind.
TEST_P(CliHelpAndVersion, AreAnsweredOnlyAloneAndTouchNothing) {
  const HelpCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  const Snapshot before = backdatedSnapshot(scratch.path());

  const ProcessResult result = runVadero(c.arguments, {.workingDirectory = scratch.path()});

  EXPECT_TRUE(endedWith(result, c.status, *c.out));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Words, CliHelpAndVersion,
    testing::Values(HelpCase{"Help", {"--help"}, 0, &usageText},
                    HelpCase{"Version", {"--version"}, 0, &banner},
                    HelpCase{"OneDash", {"-help"}, 2, &usageText},
                    HelpCase{"UpperCase", {"--HELP"}, 2, &usageText},
                    HelpCase{"MoreLetters", {"--versions"}, 2, &usageText},
                    HelpCase{"Both", {"--version", "--help"}, 2, &usageText},
                    HelpCase{"VersionWithAnArchive", {"--version", "x.pak"}, 2, &usageText},
                    HelpCase{
                        "HelpWithFourArguments", {"--help", "x.pak", "dir", "x"}, 2, &usageText}),
    caseName);

// With an archive after it, "--help" is the option word it always was: its "l" lists.
TEST(CliHelpAndVersionTest, HelpBeforeAnArchiveListsAsTheLettersAsk) {
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  const Snapshot before = backdatedSnapshot(scratch.path());
  const RunOptions options{.workingDirectory = scratch.path()};

  const ProcessResult asked = runVadero({"-l", "x.pak", "dir"}, options);
  const ProcessResult result = runVadero({"--help", "x.pak", "dir"}, options);

  EXPECT_TRUE(endedWith(result, 0, asked.out));
  EXPECT_NE(asked.out, usageText);
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

struct MisuseCase : NamedCase {
  std::vector<std::string> arguments;
};

class CliMisuse : public testing::TestWithParam<MisuseCase> {};

// Run where "dir" is a directory with a file in it, so a run that went ahead would leave an
// archive behind.
TEST_P(CliMisuse, PrintsTheWholeUsageTextWithStatus2AndTouchesNothing) {
  ScratchDir scratch;
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/a.txt", "alpha"}}));
  const Snapshot before = backdatedSnapshot(scratch.path());

  const ProcessResult result =
      runVadero(GetParam().arguments, {.workingDirectory = scratch.path()});

  EXPECT_TRUE(endedWith(result, 2, usageText));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Words, CliMisuse,
    testing::Values(MisuseCase{"OneArgument", {"-c"}}, MisuseCase{"OneArgumentSilent", {"-cs"}},
                    MisuseCase{"OnlyAnArchiveName", {"x.pak"}},
                    MisuseCase{"FourArguments", {"-c", "x.pak", "dir", "dir"}},
                    MisuseCase{"FourArgumentsSilent", {"-s", "x.pak", "dir", "dir"}},
                    MisuseCase{"WordWithoutDash", {"c", "x.pak", "dir"}},
                    MisuseCase{"EmptyWord", {"", "x.pak", "dir"}},
                    MisuseCase{"NameBeforeWord", {"x.pak", "-c", "dir"}},
                    MisuseCase{"ListThenCompress", {"-lc", "x.pak", "dir"}},
                    MisuseCase{"CompressThenList", {"-cl", "x.pak", "dir"}},
                    MisuseCase{"ListAfterDigit", {"-c9l", "x.pak", "dir"}},
                    MisuseCase{"ListCompressSilent", {"-rlsc", "x.pak", "dir"}},
                    MisuseCase{"SilentVerbose", {"-sv", "x.pak", "dir"}},
                    MisuseCase{"VerboseSilentWithCompress", {"-cv9s", "x.pak", "dir"}},
                    MisuseCase{"SilentVerboseWithList", {"-lsv", "x.pak", "dir"}}),
    caseName);

struct PlainWordCase : NamedCase {
  const char* word;
  bool targetGiven;  // otherwise vadero runs inside the directory and packs "."
};

class CliPlainWord : public testing::TestWithParam<PlainWordCase> {};

// Upper-case letters and a bare "-" count for nothing: the run compresses (not "L"), with
// normal lines (not "S" or "V"), the top level only (not "R"), and asks before replacing
// (not "F").
TEST_P(CliPlainWord, RunsWithTheStartingValues) {
  const PlainWordCase& c = GetParam();
  ScratchDir scratch;
  const fs::path dir = scratch / "dir";
  ASSERT_TRUE(plantSmallTree(scratch.path(), {{"dir/c.txt", "gamma"}}));
  const std::vector<std::string> arguments = c.targetGiven
                                                 ? std::vector<std::string>{c.word, "x.pak", "dir"}
                                                 : std::vector<std::string>{c.word, "x.pak"};
  const RunOptions options{.workingDirectory = c.targetGiven ? scratch.path() : dir};
  const std::vector<TreeEntry> topFiles = packableEntries(dir, false);

  EXPECT_TRUE(packedAsExpected(runVadero(arguments, options),
                               {.out = entryLines(topFiles, Verbosity::normal),
                                .archive = dir / "x.pak",
                                .entries = topFiles}));
  const Snapshot made = backdatedSnapshot(scratch.path(), DirectoryTimes::ignored);

  EXPECT_TRUE(endedWith(runVadero(arguments, options), 1,
                        question("x.pak") + "\nError: No answer; archive not written.\n"));
  EXPECT_TRUE(unchanged(made, takeSnapshot(scratch.path(), DirectoryTimes::ignored)));
}

INSTANTIATE_TEST_SUITE_P(Words, CliPlainWord,
                         testing::Values(PlainWordCase{"UpperCompress", "-C", true},
                                         PlainWordCase{"EveryUpperLetter", "-CLRFSVN", true},
                                         PlainWordCase{"DashAlone", "-", true},
                                         PlainWordCase{"DashAloneInTheWorkingDirectory", "-",
                                                       false},
                                         PlainWordCase{"UpperInTheWorkingDirectory", "-LF", false}),
                         caseName);

struct DigitCase : NamedCase {
  const char* word;
  int headerLevel;  // the FLEVEL bits zlib puts in the stream's header for the level
  bool stored;      // level 0: the contents are kept as they are, not compressed
};

class CliCompressionDigit : public testing::TestWithParam<DigitCase> {};

// Of several digits the highest sets the level, wherever each stands in the word: the
// stream header records which range the level was in, and level 0 stores rather than
// compresses.
TEST_P(CliCompressionDigit, TheHighestSetsTheLevel) {
  const DigitCase& c = GetParam();
  ScratchDir scratch;
  std::string text;
  while (text.size() < 64 * 1024) {
    text += "the same words again and again, ";
  }
  ASSERT_TRUE(plant(scratch.path(), {{"dir/", ""}, {"dir/words.txt", text}}));
  const fs::path archive = scratch / "dir" / "x.pak";

  ASSERT_TRUE(
      packedAsExpected(runVadero({c.word, "x.pak", "dir"}, {.workingDirectory = scratch.path()}),
                       {.out = "F words.txt\n",
                        .archive = archive,
                        .entries = packableEntries(scratch / "dir", false, {"x.pak"})}));

  const ArchiveListing listing = readArchive(archive);
  ASSERT_EQ(listing.entries.size(), 1u);
  const std::string bytes = readFile(archive).value_or("");
  const std::uint64_t streamStart = listing.entries[0].dataOffset + 4;
  ASSERT_GT(bytes.size(), streamStart + 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[streamStart + 1]) >> 6, c.headerLevel);
  if (c.stored) {
    EXPECT_GT(listing.entries[0].storedSize, text.size());
  } else {
    EXPECT_LT(listing.entries[0].storedSize, text.size() / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Words, CliCompressionDigit,
                         testing::Values(DigitCase{"NineBeforeOne", "-c19", 3, false},
                                         DigitCase{"NineBeforeTheLetter", "-9c1", 3, false},
                                         DigitCase{"FiveAfterZero", "-c0r5", 1, false},
                                         DigitCase{"OneBeforeZero", "-1c0", 0, false},
                                         DigitCase{"ZeroTwice", "-c00", 0, true}),
                         caseName);

}  // namespace
}  // namespace vadero::test::vadero_e2e
