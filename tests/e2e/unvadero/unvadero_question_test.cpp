// An existing file brings the question, read as vadero reads its answer; -o and -n answer
// it beforehand. Directories that exist are merged into.

#include "tests/support/e2e.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

// Extracts a small archive over a directory that already holds some of its entries, and checks
// what is asked, what is replaced and what stays. Both tests go through extractOver, which writes
// the archive, plants the existing files, runs unvadero with the given options and input, then
// compares status, outputs and tree. The parameterised cases share the fixture of existingFiles
// and differ in options and input. The message here starts with a line break because the question
// before it leaves its line open.
const std::string noAnswer = "\nError: No answer; extraction stopped.\n";

// An archive and what "out" holds before the run.
struct Fixture {
  std::string archive;
  // A path ending in "/" is planted as a directory, any other as a file with the second string as
  // its contents.
  std::vector<Planted> planted;
};

struct QuestionCase : NamedCase {
  std::vector<std::string> options;
  std::string input;
  Extracted expected;
};

// Extracts the fixture's archive over what it plants, with these options and this input.
void extractOver(const Fixture& fixture, const std::vector<std::string>& options,
                 const std::string& input, const Extracted& expected) {
  const ExtractionScratch scratch;
  // A failed ASSERT returns from this helper only, not from the test, so a call to it should stay
  // the last statement of a test.
  ASSERT_TRUE(scratch.write(fixture.archive));
  ASSERT_TRUE(scratch.plantOut(fixture.planted));

  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-d", "out", "archive.pak"});
  const ProcessResult run =
      unpack(arguments, {.inputBytes = input, .workingDirectory = scratch.root()});

  EXPECT_TRUE(extractedAsExpected(run, scratch, expected));
}

// In table order: a, d/, d/b, c; a and d/b exist already, d/ too, with a file of its own.
Fixture existingFiles() {
  HandMadeArchive archive;
  archive.file("a", "new a");
  archive.directory("d", 1);
  archive.file("b", "new b");
  archive.file("c", "new c");
  // The 3 counts the entries at the top, a, d and c; b is counted by its directory's 1.
  return {archive.bytes(3), {{"a", "old a"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}};
}

class UnvaderoQuestionTest : public testing::TestWithParam<QuestionCase> {};

TEST_P(UnvaderoQuestionTest, AnswersDecideWhatIsReplaced) {
  const QuestionCase& c = GetParam();
  extractOver(existingFiles(), c.options, c.input, c.expected);
}

const DiskMap allNew = {
    {"a", "new a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "new b"}, {"d/mine", "mine"}};
// c is new even here: nothing stood in its place, so no answer can hold it back.
const DiskMap allKept = {
    {"a", "old a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}};
const std::string bothAsked = question("a") + question("d/b");

// Answers are single characters. In "Y yes" the Y keeps a, the space is skipped, the y replaces
// d/b, and "es" is left unread. When input ends, the run stops where it is, so c, last in the
// table, is missing from both of those trees, while an a already replaced stays replaced. With -v
// a kept file is not named, but d/ is, although it existed before.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnvaderoQuestionTest,
    testing::Values(
        QuestionCase{{"yes_to_each"}, {}, "y\ny\n", {0, "", bothAsked, allNew}},
        QuestionCase{{"no_to_each"}, {}, "n\nn\n", {0, "", bothAsked, allKept}},
        QuestionCase{
            {"only_a_small_y_is_yes"},
            {},
            "Y yes",
            {0,
             "",
             bothAsked,
             {{"a", "old a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "new b"}, {"d/mine", "mine"}}}},
        QuestionCase{{"all_replaces_the_rest_unasked"}, {}, "a", {0, "", question("a"), allNew}},
        QuestionCase{
            {"white_space_is_passed_over"},
            {},
            " \n\t y\n\n n",
            {0,
             "",
             bothAsked,
             {{"a", "new a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}}},
        QuestionCase{{"end_of_input_stops_the_run"},
                     {},
                     "",
                     {1,
                      "",
                      question("a") + noAnswer,
                      {{"a", "old a"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}}},
        QuestionCase{{"end_of_input_at_the_second"},
                     {},
                     "y",
                     {1,
                      "",
                      bothAsked + noAnswer,
                      {{"a", "new a"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}}},
        QuestionCase{{"o_replaces_unasked"}, {"-o"}, "", {0, "", "", allNew}},
        QuestionCase{{"n_keeps_unasked"}, {"-n"}, "", {0, "", "", allKept}},
        QuestionCase{
            {"v_names_what_is_extracted"},
            {"-v"},
            "y\nn\n",
            {0,
             "a\nd/\nc\n",
             bothAsked,
             {{"a", "new a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}}},
        QuestionCase{{"ov_names_everything"}, {"-ov"}, "", {0, "a\nd/\nd/b\nc\n", "", allNew}}),
    caseName);

TEST(UnvaderoQuestionTest, WhatIsInTheWayOfAnotherKindIsAnError) {
  HandMadeArchive archive;
  archive.file("a", "new a");
  archive.directory("f", 1);
  archive.file("below", "under f");
  archive.file("ok", "sound");
  // Even -o does not replace one kind with the other. The run goes on to ok after both errors, and
  // below, whose directory could not be made, gets no message of its own.
  extractOver({archive.bytes(3), {{"a/", ""}, {"a/inside", "kept"}, {"f", "a file"}}}, {"-o"}, "",
              {1,
               "",
               "Error: a: a directory stands where the file goes.\n"
               "Error: f/: a file stands where the directory goes.\n",
               {{"a/", ""}, {"a/inside", "kept"}, {"f", "a file"}, {"ok", "sound"}}});
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
