// The PATHs of the command line: each brings its entry, everything under it and the
// directories leading to it; one that names nothing is an error.

#include "tests/support/e2e.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

// Extracts the same archive with different PATHs after its name, and compares the -v lines, the
// errors and the resulting tree with what each case expects. The archive has two files called b in
// different directories, so a match on the last name alone would bring too much.
struct SelectionCase : NamedCase {
  std::vector<std::string> paths;
  Extracted expected;  // with -v
};

class UnvaderoSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(UnvaderoSelectionTest, BringsWhatIsNamed) {
  const SelectionCase& c = GetParam();
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("a", "A");
  archive.directory("d", 2);
  archive.file("b", "D/B");
  archive.directory("e", 1);
  archive.file("f", "D/E/F");
  archive.directory("g", 1);
  archive.file("b", "G/B");
  // The 3 counts a, d and g. A directory counts only its direct entries: d has 2, b and e, while f
  // belongs to e.
  ASSERT_TRUE(scratch.write(archive.bytes(3)));

  std::vector<std::string> arguments = {"-v", "-d", "out", "archive.pak"};
  arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
  const ProcessResult run = unpack(arguments, {.workingDirectory = scratch.root()});

  EXPECT_TRUE(extractedAsExpected(run, scratch, c.expected));
}

// Extraction follows the table, not the command line: "g/b" given before "d/b" still comes after
// it. Errors come in the order the PATHs were given. In the last case d/b/c leads through the file
// b and names nothing, yet d/ is made and listed on the way, without b, and a is still extracted
// although the status is 1.
INSTANTIATE_TEST_SUITE_P(
    Paths, UnvaderoSelectionTest,
    testing::Values(
        SelectionCase{{"a_file"}, {"d/b"}, {0, "d/\nd/b\n", "", {{"d/", ""}, {"d/b", "D/B"}}}},
        SelectionCase{{"a_directory"},
                      {"d"},
                      {0,
                       "d/\nd/b\nd/e/\nd/e/f\n",
                       "",
                       {{"d/", ""}, {"d/b", "D/B"}, {"d/e/", ""}, {"d/e/f", "D/E/F"}}}},
        SelectionCase{{"a_directory_as_listed"},
                      {"d/e/"},
                      {0, "d/\nd/e/\nd/e/f\n", "", {{"d/", ""}, {"d/e/", ""}, {"d/e/f", "D/E/F"}}}},
        SelectionCase{{"two_of_the_same_name"},
                      {"g/b", "d/b"},
                      {0,
                       "d/\nd/b\ng/\ng/b\n",
                       "",
                       {{"d/", ""}, {"d/b", "D/B"}, {"g/", ""}, {"g/b", "G/B"}}}},
        SelectionCase{{"one_that_names_nothing"},
                      {"nope", "a", "d/b/c"},
                      {1,
                       "a\nd/\n",
                       "Error: nope: not in the archive.\nError: d/b/c: not in the archive.\n",
                       {{"a", "A"}, {"d/", ""}}}}),
    caseName);

}  // namespace
}  // namespace vadero::test::unvadero_e2e
