// An existing file brings the question, read as vadero reads its answer; -o and -n answer
// it beforehand. Directories that exist are merged into.

#include "tests/e2e/unvadero/unvadero_test_support.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

std::string question(std::string_view path) {
  return std::string(path) + " already exists. Overwrite? (y/n/a):";
}

const std::string noAnswer = "\nError: No answer; extraction stopped.\n";

struct QuestionCase : NamedCase {
  std::vector<std::string> options;
  std::string input;
  int status;
  std::string out;
  std::string err;
  DiskMap tree;
};

class UnvaderoQuestionTest : public testing::TestWithParam<QuestionCase> {};

TEST_P(UnvaderoQuestionTest, AnswersDecideWhatIsReplaced) {
  const QuestionCase& c = GetParam();
  const Scratch scratch;
  HandMadeArchive archive;
  // In table order: a, d/, d/b, c; a and d/b exist already, d/ too, with a file of its own.
  archive.file("a", "new a");
  archive.directory("d", 1);
  archive.file("b", "new b");
  archive.file("c", "new c");
  ASSERT_TRUE(scratch.write(archive.bytes(3)));
  ASSERT_TRUE(scratch.plantOut({{"a", "old a"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}));

  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"-d", "out", "archive.pak"});
  const ProcessResult run =
      unpack(arguments, {.inputBytes = c.input, .workingDirectory = scratch.root()});

  EXPECT_TRUE(endedWith(run, c.status, c.out, c.err));
  EXPECT_EQ(treeAt(scratch.out()), c.tree);
  EXPECT_TRUE(scratch.outsideUntouched());
}

const DiskMap allNew = {
    {"a", "new a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "new b"}, {"d/mine", "mine"}};
const DiskMap allKept = {
    {"a", "old a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}};

INSTANTIATE_TEST_SUITE_P(
    Answers, UnvaderoQuestionTest,
    testing::Values(
        QuestionCase{{"yes_to_each"}, {}, "y\ny\n", 0, "", question("a") + question("d/b"), allNew},
        QuestionCase{{"no_to_each"}, {}, "n\nn\n", 0, "", question("a") + question("d/b"), allKept},
        QuestionCase{
            {"only_a_small_y_is_yes"},
            {},
            "Y yes",
            0,
            "",
            question("a") + question("d/b"),
            {{"a", "old a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "new b"}, {"d/mine", "mine"}}},
        QuestionCase{{"all_replaces_the_rest_unasked"}, {}, "a", 0, "", question("a"), allNew},
        QuestionCase{
            {"white_space_is_passed_over"},
            {},
            " \n\t y\n\n n",
            0,
            "",
            question("a") + question("d/b"),
            {{"a", "new a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}},
        QuestionCase{{"end_of_input_stops_the_run"},
                     {},
                     "",
                     1,
                     "",
                     question("a") + noAnswer,
                     {{"a", "old a"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}},
        QuestionCase{{"end_of_input_at_the_second"},
                     {},
                     "y",
                     1,
                     "",
                     question("a") + question("d/b") + noAnswer,
                     {{"a", "new a"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}},
        QuestionCase{{"o_replaces_unasked"}, {"-o"}, "", 0, "", "", allNew},
        QuestionCase{{"n_keeps_unasked"}, {"-n"}, "", 0, "", "", allKept},
        QuestionCase{
            {"v_names_what_is_extracted"},
            {"-v"},
            "y\nn\n",
            0,
            "a\nd/\nc\n",
            question("a") + question("d/b"),
            {{"a", "new a"}, {"c", "new c"}, {"d/", ""}, {"d/b", "old b"}, {"d/mine", "mine"}}},
        QuestionCase{{"ov_names_everything"}, {"-ov"}, "", 0, "a\nd/\nd/b\nc\n", "", allNew}),
    caseName);

TEST(UnvaderoQuestionTest, WhatIsInTheWayOfAnotherKindIsAnError) {
  const Scratch scratch;
  HandMadeArchive archive;
  archive.file("a", "new a");
  archive.directory("f", 1);
  archive.file("below", "under f");
  archive.file("ok", "sound");
  ASSERT_TRUE(scratch.write(archive.bytes(3)));
  ASSERT_TRUE(scratch.plantOut({{"a/", ""}, {"a/inside", "kept"}, {"f", "a file"}}));
  const ProcessResult run =
      unpack({"-o", "-d", "out", "archive.pak"}, {.workingDirectory = scratch.root()});
  EXPECT_TRUE(endedWith(run, 1, "",
                        "Error: a: a directory stands where the file goes.\n"
                        "Error: f/: a file stands where the directory goes.\n"));
  EXPECT_EQ(treeAt(scratch.out()),
            (DiskMap{{"a/", ""}, {"a/inside", "kept"}, {"f", "a file"}, {"ok", "sound"}}));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
