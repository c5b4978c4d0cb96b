// Links planted in the directory, before the run or during it, are never followed: a link
// where a directory goes is refused with what is under it, one where a file goes is replaced
// by the file itself, and a directory swapped for a link while unvadero works in it is not
// entered again.

#include "tests/support/e2e.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::chrono_literals;

#define LINKS_NOT_UNDER_LAUNCHER() \
  VADERO_NOT_UNDER_LAUNCHER("wine follows the POSIX links a test plants as Windows never would")

TEST(UnvaderoLinkTest, LinksPlantedBeforehandAreNotFollowed) {
  LINKS_NOT_UNDER_LAUNCHER();
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.directory("d", 1);
  archive.file("keep.txt", "through the link");
  archive.file("f", "the file itself");
  archive.file("dangling", "not where it points");
  archive.file("asked", "replaced?");
  ASSERT_TRUE(scratch.write(archive.bytes(4)));
  ASSERT_TRUE(makeDirectory(scratch.out()));
  ASSERT_TRUE(makeSymlink(scratch.outside(), scratch.out() / "d"));
  ASSERT_TRUE(makeSymlink(scratch.outside() / "keep.txt", scratch.out() / "f"));
  ASSERT_TRUE(makeSymlink(scratch.outside() / "made.txt", scratch.out() / "dangling"));
  ASSERT_TRUE(makeSymlink(scratch.outside() / "keep.txt", scratch.out() / "asked"));

  // f and dangling are replaced when asked; the last link is kept when the answer is no.
  const ProcessResult run = unpack({"-v", "-d", "out", "archive.pak"},
                                   {.inputBytes = "yyn", .workingDirectory = scratch.root()});

  EXPECT_TRUE(endedWith(run, 1, "f\ndangling\n",
                        "Error: d/: a symbolic link stands where the directory goes.\n"
                        "f already exists. Overwrite? (y/n/a):"
                        "dangling already exists. Overwrite? (y/n/a):"
                        "asked already exists. Overwrite? (y/n/a):"));
  EXPECT_EQ(treeAt(scratch.out()),
            (DiskMap{{"d", "-> " + scratch.outside().string()},
                     {"f", "the file itself"},
                     {"dangling", "not where it points"},
                     {"asked", "-> " + (scratch.outside() / "keep.txt").string()}}));
  EXPECT_TRUE(scratch.outsideUntouched());
}

TEST(UnvaderoLinkTest, DirectoryToExtractIntoMayBeALink) {
  LINKS_NOT_UNDER_LAUNCHER();
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("f", "in the directory the link leads to");
  ASSERT_TRUE(scratch.write(archive.bytes(1)));
  ASSERT_TRUE(scratch.plantOut({{"real/", ""}}));
  ASSERT_TRUE(makeSymlink("real", scratch.out() / "chosen"));
  EXPECT_TRUE(
      endedWith(unpack({"-d", "out/chosen", "archive.pak"}, {.workingDirectory = scratch.root()}),
                0, "", ""));
  EXPECT_EQ(treeAt(scratch.out() / "real"), (DiskMap{{"f", "in the directory the link leads to"}}));
}

// Runs unvadero on the archive until it has written 1 MiB of a file in `directory`, stops
// it, lets `plant` change the tree, and lets it go on.
ProcessResult plantDuringTheRun(const ExtractionScratch& scratch, const fs::path& directory,
                                const std::function<void()>& plant,
                                const std::vector<std::string>& options = {}) {
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-d", "out", "archive.pak"});
  RunningProcess running =
      startUnvadero(arguments, {.workingDirectory = scratch.root(), .timeout = runGuard});
  EXPECT_TRUE(running.waitUntil(
      [&] { return unnamedFileSize(running.pid(), directory).value_or(0) > (1 << 20); }, 2min));
  EXPECT_TRUE(running.sendSignal(SIGSTOP));
  EXPECT_TRUE(running.waitUntil([&] { return processState(running.pid()) == 'T'; }, 1min));
  plant();
  EXPECT_TRUE(running.sendSignal(SIGCONT));
  return running.wait();
}

// Long enough to inflate for unvadero to be stopped in the middle: 128 MiB of zeros.
const std::string bigContents(128 << 20, '\0');

// Writes the archive of one directory, "d", holding "big" and after it these files.
testing::AssertionResult writeBigThenFiles(
    const ExtractionScratch& scratch,
    const std::vector<std::pair<std::string, std::string>>& files) {
  HandMadeArchive archive;
  archive.directory("d", static_cast<std::uint32_t>(files.size() + 1));
  archive.file("big", bigContents);
  for (const auto& [name, contents] : files) archive.file(name, contents);
  return scratch.write(archive.bytes(1));
}

TEST(UnvaderoLinkTest, DirectorySwappedForALinkDuringTheRunIsNotFollowed) {
  LINKS_NOT_UNDER_LAUNCHER();
  const ExtractionScratch scratch;
  ASSERT_TRUE(writeBigThenFiles(scratch, {{"after", "written where d went"}}));

  const ProcessResult run = plantDuringTheRun(scratch, scratch.out() / "d", [&] {
    fs::rename(scratch.out() / "d", scratch.out() / "moved");
    EXPECT_TRUE(makeSymlink(scratch.outside(), scratch.out() / "d"));
  });

  // unvadero holds the directory it made, so what follows goes where the directory went.
  EXPECT_TRUE(endedWith(run, 0, "", ""));
  const auto tree = treeAt(scratch.out());
  EXPECT_EQ(tree.at("moved/after"), "written where d went");
  EXPECT_EQ(tree.at("moved/big").size(), bigContents.size());
  EXPECT_EQ(tree.at("d"), "-> " + scratch.outside().string());
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_TRUE(scratch.outsideUntouched());
}

TEST(UnvaderoLinkTest, FilePlantedDuringTheRunIsAnExistingFile) {
  LINKS_NOT_UNDER_LAUNCHER();
  const ExtractionScratch scratch;
  ASSERT_TRUE(
      writeBigThenFiles(scratch, {{"planted", "from the archive"}, {"link", "from the archive"}}));

  // In a directory it made itself, unvadero looks nothing up before the rename, which
  // must still find what was planted and keep it with -n.
  const ProcessResult run = plantDuringTheRun(
      scratch, scratch.out() / "d",
      [&] {
        EXPECT_TRUE(writeFile(scratch.out() / "d" / "planted", "planted"));
        EXPECT_TRUE(makeSymlink(scratch.outside() / "keep.txt", scratch.out() / "d" / "link"));
      },
      {"-n"});

  EXPECT_TRUE(endedWith(run, 0, "", ""));
  const auto tree = treeAt(scratch.out());
  EXPECT_EQ(tree.at("d/planted"), "planted");
  EXPECT_EQ(tree.at("d/link"), "-> " + (scratch.outside() / "keep.txt").string());
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_TRUE(scratch.outsideUntouched());
}

TEST(UnvaderoLinkTest, DirectoryOpenedAgainMustBeTheOneItWas) {
  LINKS_NOT_UNDER_LAUNCHER();
  // Deeper than the directories unvadero holds open, so that after the bottom it opens the
  // top ones again by name; by then the top one has been swapped for a link.
  constexpr int depth = 300;
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  for (int level = 0; level < depth; ++level) archive.directory("d", level + 1 < depth ? 2 : 1);
  archive.file("big", bigContents);
  for (int level = 0; level + 1 < depth; ++level) archive.file("f", "after the bottom");
  ASSERT_TRUE(scratch.write(archive.bytes(1)));
  fs::path bottom = scratch.out();
  for (int level = 0; level < depth; ++level) bottom /= "d";

  const ProcessResult run = plantDuringTheRun(scratch, bottom, [&] {
    fs::rename(scratch.out() / "d", scratch.out() / "moved");
    ASSERT_TRUE(makeDirectory(scratch.outside() / "d"));
    EXPECT_TRUE(makeSymlink(scratch.outside(), scratch.out() / "d"));
  });
  fs::remove(scratch.outside() / "d");

  EXPECT_TRUE(
      endedWith(run, 1, "", "Error: d/: the directory was moved or replaced during the run.\n"));
  EXPECT_TRUE(scratch.outsideUntouched());
  EXPECT_EQ(treeAt(scratch.out()).count("d"), 1u);
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
