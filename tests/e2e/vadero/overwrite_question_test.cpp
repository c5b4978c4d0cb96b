// The question before an existing archive is replaced: which answers replace it, which keep
// it, what end of input does, that "s" still asks and "f" never does, that nothing past the
// answer is read, and that any entry of that name counts as existing.

#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <tuple>

namespace vadero::test::vadero_e2e {
namespace {

// Runs vadero on a directory that already has an entry under the archive's name, with chosen bytes
// on standard input, and checks the output, the exit status and what is left on disk. The fixture
// plants the same small tree for each test, and the parameterized suites derive from it, adding
// their own case types. A test works out its expected entries or takes its snapshot before the
// run, then compares the whole output with the question, the entry lines or both. Answers, forced
// runs, unread input and names without a regular file behind them are covered in turn.
enum class Outcome { replaced, kept, noAnswer };

struct AnswerCase : NamedCase {
  Stdin input;
  std::string bytes;
  Outcome outcome;
};

// "dir" holds one file and an older archive x.pak: the empty archive, so that a replaced one
// shows by its contents.
class CliQuestion : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant(scratch_.path(),
                      {{"dir/", ""}, {"dir/a.txt", "alpha"}, {"dir/x.pak", emptyArchive()}}));
  }

  fs::path dir() const { return scratch_ / "dir"; }
  // The command lines say just "x.pak" while the working directory is the parent of "dir": a
  // relative archive name is taken from inside the packed directory, so this is where the archive
  // lands.
  fs::path archive() const { return dir() / "x.pak"; }
  RunOptions options(Stdin input, const std::string& bytes) const {
    return {.input = input, .inputBytes = bytes, .workingDirectory = scratch_.path()};
  }
  // What the new archive must hold: the file, never the old archive.
  std::vector<TreeEntry> expected() const { return packableEntries(dir(), false, {"x.pak"}); }

  // The list of names is compared exactly, so a temporary file left beside the archive fails the
  // check as well.
  void expectReplaced() const {
    EXPECT_TRUE(archiveHolds(archive(), expected()));
    EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"a.txt", "x.pak"}));
  }

  ScratchDir scratch_;
};

// CliQuestion already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CliAnswer : public CliQuestion,
                  public testing::WithParamInterface<std::tuple<AnswerCase, const char*>> {};

TEST_P(CliAnswer, DecidesWhetherTheArchiveIsReplaced) {
  const auto& [c, word] = GetParam();
  const Verbosity verbosity = verbosityOf(word);
  const std::vector<TreeEntry> entries = expected();
  // Directory times are left out because a run that keeps the old archive may still have made and
  // removed a temporary file there.
  const Snapshot before = backdatedSnapshot(scratch_.path(), DirectoryTimes::ignored);

  const ProcessResult result = runVadero({word, "x.pak", "dir"}, options(c.input, c.bytes));

  switch (c.outcome) {
    case Outcome::replaced:
      EXPECT_TRUE(endedWith(result, 0, question("x.pak") + entryLines(entries, verbosity)));
      expectReplaced();
      break;
    case Outcome::kept:
      // Declining is a normal end with status 0, unlike giving no answer, which ends with status
      // 1.
      EXPECT_TRUE(endedWith(result, 0, question("x.pak")));
      EXPECT_TRUE(unchanged(before, takeSnapshot(scratch_.path(), DirectoryTimes::ignored)));
      break;
    case Outcome::noAnswer:
      // The question leaves its line open, so the error starts with a line feed. A silent run
      // drops the error but not the question, and only its status tells the caller that nothing
      // was written.
      EXPECT_TRUE(
          endedWith(result, 1,
                    question("x.pak") + (verbosity == Verbosity::silent
                                             ? ""
                                             : "\nError: No answer; archive not written.\n")));
      EXPECT_TRUE(unchanged(before, takeSnapshot(scratch_.path(), DirectoryTimes::ignored)));
      break;
  }
}

const AnswerCase answerY{"y", Stdin::bytes, "y", Outcome::replaced};
const AnswerCase answerN{"n", Stdin::bytes, "n\n", Outcome::kept};
const AnswerCase noInput{"emptyInput", Stdin::bytes, "", Outcome::noAnswer};

// Leading blanks are skipped and the first other byte decides: "\n\n   yes" is read as "y" and
// replaces, while "xy" stops at "x" and keeps. Only lower-case "y" and "a" replace. The NUL case
// gives its length, 2, because a string built from the bare literal would end at the NUL and be
// empty, turning a "kept" case into a "noAnswer" one.
INSTANTIATE_TEST_SUITE_P(
    Answers, CliAnswer,
    testing::Combine(
        testing::Values(
            answerY, AnswerCase{"yWithLineFeed", Stdin::bytes, "y\n", Outcome::replaced},
            AnswerCase{"a", Stdin::bytes, "a\n", Outcome::replaced},
            AnswerCase{"yesAfterBlankLines", Stdin::bytes, "\n\n   yes", Outcome::replaced},
            AnswerCase{"yAfterEveryKindOfBlank", Stdin::bytes, " \t\r\n\v\fy", Outcome::replaced},
            answerN, AnswerCase{"upperY", Stdin::bytes, "Y\n", Outcome::kept},
            AnswerCase{"upperA", Stdin::bytes, "A\n", Outcome::kept},
            AnswerCase{"x", Stdin::bytes, "x", Outcome::kept},
            AnswerCase{"xBeforeY", Stdin::bytes, "xy", Outcome::kept},
            AnswerCase{"nonAsciiByte", Stdin::bytes, "\xe9y", Outcome::kept},
            AnswerCase{"nulByte", Stdin::bytes, std::string("\0y", 2), Outcome::kept}, noInput,
            AnswerCase{"onlyBlanks", Stdin::bytes, " \n\t\n", Outcome::noAnswer},
            AnswerCase{"devNull", Stdin::nullDevice, "", Outcome::noAnswer},
            AnswerCase{"closedInput", Stdin::closed, "", Outcome::noAnswer}),
        testing::Values("-c")),
    caseName);

// Silent and verbose runs ask the same question; only what follows it differs.
INSTANTIATE_TEST_SUITE_P(OtherVerbosities, CliAnswer,
                         testing::Combine(testing::Values(answerY, answerN, noInput),
                                          testing::Values("-cs", "-cv")),
                         caseName);

struct ForceCase : NamedCase {
  const char* word;
  Stdin input;
  std::string bytes;
};

class CliForce : public CliQuestion, public testing::WithParamInterface<ForceCase> {};

// The expected output starts at the entry lines, so a question would show up as extra text. In the
// case with "n\n" waiting on input, reading it as an answer would also keep the old archive.
TEST_P(CliForce, ReplacesWithoutAsking) {
  const ForceCase& c = GetParam();
  const std::vector<TreeEntry> entries = expected();

  EXPECT_TRUE(endedWith(runVadero({c.word, "x.pak", "dir"}, options(c.input, c.bytes)), 0,
                        entryLines(entries, verbosityOf(c.word))));
  expectReplaced();
}

INSTANTIATE_TEST_SUITE_P(Words, CliForce,
                         testing::Values(ForceCase{"AnswerNIgnored", "-cf", Stdin::bytes, "n\n"},
                                         ForceCase{"SilentAtEndOfInput", "-cfs", Stdin::bytes, ""},
                                         ForceCase{"VerboseWithInputClosed", "-fvc", Stdin::closed,
                                                   ""},
                                         ForceCase{"LetterLast", "-c9f", Stdin::nullDevice, ""}),
                         caseName);

struct RestCase : NamedCase {
  std::string input;
  std::string rest;  // what is left for the next reader
  bool replaced;
};

class CliInputAfterTheAnswer : public CliQuestion, public testing::WithParamInterface<RestCase> {};

TEST_P(CliInputAfterTheAnswer, IsLeftUnread) {
  const RestCase& c = GetParam();
  const std::vector<TreeEntry> entries = expected();

  // cat reads the same standard input once vadero has ended, so its output follows vadero's in the
  // result. Bytes that vadero had read ahead would be missing there.
  const ProcessResult result =
      runVaderoThenCat({"-c", "x.pak", "dir"}, options(Stdin::bytes, c.input));

  EXPECT_TRUE(endedWith(
      result, 0,
      question("x.pak") + (c.replaced ? entryLines(entries, Verbosity::normal) : "") + c.rest));
  if (c.replaced) {
    expectReplaced();
  } else {
    // The tree is the same in both branches, but here the old archive must still have its exact
    // bytes.
    EXPECT_EQ(readFile(archive()), emptyArchive());
  }
}

// In " \n\ta\tz\n" the three blanks and the "a" are consumed, which leaves "\tz\n". Even the line
// feed that ends an answer stays unread, as "y\nrest\n" shows.
INSTANTIATE_TEST_SUITE_P(Inputs, CliInputAfterTheAnswer,
                         testing::Values(RestCase{"AfterYes", "y\nrest\n", "\nrest\n", true},
                                         RestCase{"AfterNo", "n more words", " more words", false},
                                         RestCase{"AfterBlanksAndA", " \n\ta\tz\n", "\tz\n", true},
                                         RestCase{"SecondY", "yy", "y", true}),
                         caseName);

TEST_F(CliQuestion, IsNotAskedWhenNothingHasTheName) {
  ASSERT_EQ(unlink(archive().c_str()), 0);
  const std::vector<TreeEntry> entries = expected();

  // The waiting "n" would stop the run if the question were asked, so a finished archive and
  // output without the question both show that it was not.
  EXPECT_TRUE(endedWith(runVadero({"-c", "x.pak", "dir"}, options(Stdin::bytes, "n\n")), 0,
                        entryLines(entries, Verbosity::normal)));
  expectReplaced();
}

TEST_F(CliQuestion, IsAskedWhenADanglingLinkHasTheName) {
  VADERO_NOT_UNDER_LAUNCHER("needs POSIX symbolic links");
  ASSERT_EQ(unlink(archive().c_str()), 0);
  // The target is relative to "dir", so it names a missing file in the scratch directory itself. A
  // check that followed the link would find nothing and skip the question.
  ASSERT_EQ(symlink("../nowhere.pak", archive().c_str()), 0);
  const Snapshot before = backdatedSnapshot(scratch_.path(), DirectoryTimes::ignored);

  EXPECT_TRUE(endedWith(runVadero({"-c", "x.pak", "dir"}, options(Stdin::bytes, "n\n")), 0,
                        question("x.pak")));
  EXPECT_TRUE(endedWith(runVadero({"-cs", "x.pak", "dir"}, options(Stdin::bytes, "")), 1,
                        question("x.pak")));
  // The snapshot covers the whole scratch directory, so it would also show a file created at the
  // link's target. One comparison serves both runs, since neither the "n" nor the empty input may
  // change anything.
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch_.path(), DirectoryTimes::ignored)));
}

}  // namespace
}  // namespace vadero::test::vadero_e2e
