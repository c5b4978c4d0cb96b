// Running out of open files or memory is the process's shortage, not the entries' fault: the
// run either packs the whole tree or stops where it ran short, with that entry's message and
// status 1, and leaves the old archive as it was and no temporary file.

#include "tests/e2e/archive/preloaded_vadero.hpp"
#include "tests/support/e2e.hpp"

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

namespace vadero::test::e2e {
namespace {

struct LimitCase : NamedCase {
  const char* optionWord;
};

class ArchiveDescriptorLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(ArchiveDescriptorLimitTest, RunStopsWhereDescriptorsRunOut) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits");
  const bool listing = GetParam().optionWord == std::string("-lr");
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(plant(tree.root(), {{"outside/", ""}, {"outside/o.txt", "outside"}}));
  ASSERT_TRUE(plant(target, {{"a.txt", "a"},
                             {"sub/", ""},
                             {"sub/b.txt", "b"},
                             {"sub/deeper/", ""},
                             {"sub/deeper/c.txt", "c"},
                             {"z.txt", "z"}}));
  ASSERT_TRUE(makeSymlink(tree.root() / "outside", target / "sub" / "away"));
  const fs::path reference = tree.root() / "reference.pak";
  const ProcessResult full = pack({GetParam().optionWord, reference, target});
  ASSERT_TRUE(full.exitedWith(0));
  const auto referenceBytes = readFile(reference);
  ASSERT_EQ(referenceBytes.has_value(), !listing);
  const std::string oldArchive = "the old archive, kept unless a complete one replaces it";

  // The last line of a stopped run, and which entry it names.
  const std::regex stopLine(
      "Error: Cannot (create archive|read directory|read file) (.*): Too many open files\\.\n");
  bool stoppedInTheWalk = false;
  bool completed = false;
  // From 4, the least the loader needs beside the three standard streams, up to where the
  // whole run fits: each limit stops the run at another place, or at none.
  for (rlim_t limit = 4; limit <= 64 && !completed; ++limit) {
    SCOPED_TRACE("open files limit " + std::to_string(limit));
    ASSERT_TRUE(writeFile(tree.archive(), oldArchive));
    const ProcessResult run =
        pack({GetParam().optionWord, tree.archive(), target}, {.openFilesLimit = limit});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(temporaryFilesFor(tree.root(), tree.archive().filename().native()),
              std::vector<std::string>{});
    if (run.exitedWith(0)) {
      completed = true;
      EXPECT_EQ(run.out, full.out);
      EXPECT_EQ(readFile(tree.archive()), listing ? oldArchive : *referenceBytes);
      continue;
    }
    ASSERT_TRUE(run.exitedWith(1));
    EXPECT_EQ(readFile(tree.archive()), oldArchive);
    const std::size_t lastLine = run.out.rfind('\n', run.out.size() - 2);
    const std::string before = lastLine == std::string::npos ? "" : run.out.substr(0, lastLine + 1);
    const std::string last = run.out.substr(before.size());
    std::smatch stop;
    ASSERT_TRUE(std::regex_match(last, stop, stopLine)) << run.out;
    EXPECT_TRUE(full.out.starts_with(before)) << "the lines before the stop are not those of the "
                                                 "whole run:\n"
                                              << run.out;
    if (stop[1] == "create archive") {
      EXPECT_EQ(before, "");
      EXPECT_FALSE(stoppedInTheWalk) << "the archive was created under a smaller limit";
      continue;
    }
    stoppedInTheWalk = true;
    // The entry named is the target, or the one whose line came last.
    const std::string name = stop[2];
    if (before.empty()) {
      EXPECT_EQ(name, target.native());
    } else {
      const std::size_t previous = before.rfind('\n', before.size() - 2);
      const std::string entryLine = before.substr(previous == std::string::npos ? 0 : previous + 1);
      EXPECT_TRUE(entryLine == "D " + name + "\n" || entryLine == "F " + name + "\n")
          << "the stop names " << name << " after " << entryLine;
    }
  }
  EXPECT_TRUE(stoppedInTheWalk) << "no limit stopped the walk itself";
  EXPECT_TRUE(completed) << "not even 64 open files were enough";
}

INSTANTIATE_TEST_SUITE_P(Modes, ArchiveDescriptorLimitTest,
                         testing::Values(LimitCase{"Packing", "-crf"}, LimitCase{"Listing", "-lr"}),
                         caseName);

// Opening one file for reading runs short of descriptors (through preloaded_seams.c, as no limit
// on open files can pick the file): the run stops at that file, whichever thread opens it, with
// the lines of a whole run up to it and its message last, and leaves the old archive as it was.
TEST(ArchiveOutOfDescriptorsTest, ShortageWhereAFileIsOpenedForReadingStopsTheRunThere) {
  VADERO_NOT_UNDER_LAUNCHER("preloading a library");
  const ScratchTree tree;
  // Enough files around it that workers are busy with others when it is opened.
  std::vector<Planted> entries = {{"sub/", ""}, {"z.txt", "after the directory"}};
  for (int i = 0; i < 60; ++i) {
    entries.push_back(
        {"sub/f" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 997, 'f')});
  }
  ASSERT_TRUE(plant(tree.target(), entries));
  const ProcessResult full = pack({"-crf", tree.archive(), tree.target()});
  ASSERT_TRUE(full.exitedWith(0));
  const std::size_t at = full.out.find("F f30\n");
  ASSERT_NE(at, std::string::npos) << full.out;
  const std::string expectedOutput =
      full.out.substr(0, at) + "F f30\nError: Cannot read file f30: Too many open files.\n";
  const std::string oldArchive = "the old archive, kept";

  for (unsigned threads : {1u, 2u, 8u, 64u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ASSERT_TRUE(writeFile(tree.archive(), oldArchive));
    const Snapshot before = backdatedSnapshot(tree.root(), DirectoryTimes::ignored);

    const ProcessResult run = runProcess(
        preloadedVadero({"VADERO_THREADS=" + std::to_string(threads), "VADERO_REOPEN_NAME=f30",
                         "VADERO_REOPEN_ERRNO=" + std::to_string(EMFILE)},
                        {"-crf", tree.archive(), tree.target()}),
        {.timeout = runGuard});

    EXPECT_TRUE(endedWith(run, 1, expectedOutput));
    EXPECT_TRUE(unchanged(before, takeSnapshot(tree.root(), DirectoryTimes::ignored)))
        << "the old archive was replaced, or a temporary file was left";
  }
}

// zlib finds no memory for its stream (through preloaded_seams.c, as the sanitizers' runtime
// would not survive an address-space limit small enough): the first file stops the run.
TEST(ArchiveOutOfMemoryTest, ZlibWithoutMemoryStopsTheRunAtTheFirstFile) {
  VADERO_NOT_UNDER_LAUNCHER("preloading a library");
  const ScratchTree tree;
  ASSERT_TRUE(plant(tree.target(), {{"a.txt", "a"}, {"sub/", ""}, {"sub/b.txt", "b"}}));
  const auto names = namesInPackingOrder(tree.target());
  ASSERT_TRUE(names);
  // The lines up to the first file, which is where zlib is first needed.
  const std::string expectedOutput =
      std::string(names->front() == "a.txt" ? "F a.txt\n" : "D sub\nF b.txt\n") +
      "Error: zlib returned code -4.\n";
  const std::string oldArchive = "the old archive, kept";
  ASSERT_TRUE(writeFile(tree.archive(), oldArchive));
  const Snapshot before = backdatedSnapshot(tree.root(), DirectoryTimes::ignored);

  const ProcessResult run = runProcess(
      preloadedVadero({"VADERO_ZLIB_OUT_OF_MEMORY=1"}, {"-crf", tree.archive(), tree.target()}),
      {.timeout = runGuard});

  EXPECT_TRUE(endedWith(run, 1, expectedOutput));
  EXPECT_TRUE(unchanged(before, takeSnapshot(tree.root(), DirectoryTimes::ignored)))
      << "the old archive was replaced, or a temporary file was left";
}

}  // namespace
}  // namespace vadero::test::e2e
