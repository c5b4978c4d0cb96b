// Links planted in the directory, before the run or during it, are never followed: a link
// where a directory goes is refused with what is under it, one where a file goes is replaced
// by the file itself, and a directory swapped for a link while unvadero works in it is not
// entered again. A link on the way to DIR is followed only where Linux's protection of
// shared directories would follow it.

#include "tests/support/e2e.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// On Windows too, where wine shows the Windows build the link as a symbolic link of its own.
TEST(UnvaderoLinkTest, DirectoryToExtractIntoMayBeALink) {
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

constexpr unsigned rootId = 0;

struct SharedLinkCase : NamedCase {
  const char* directory;  // -d, below the scratch directory
  bool absolute;          // -d given as a full path rather than from the scratch directory
  unsigned linkOwner;
  mode_t sharedMode;
  unsigned sharedOwner;
  const char* landsIn;  // where "f" goes, below private/target; nullptr: refused
};

// scratch/shared holds "link", to scratch/private/target, in a directory only root may
// enter, where target/f is a file only root may read and target/sub a directory. Root runs
// unvadero -o on an archive of one file "f"; the link and the shared directory belong to
// root or to nobody.
class UnvaderoSharedDirectoryLink : public testing::TestWithParam<SharedLinkCase> {
 protected:
  void SetUp() override {
    VADERO_NEEDS_ROOT("to give directories and links to other users");
    const SharedLinkCase& c = GetParam();
    ASSERT_TRUE(scratch_.write(HandMadeArchive().file("f", "from the archive").bytes(1)));
    ASSERT_TRUE(plant(scratch_.root(), {{"private/", ""},
                                        {"private/target/", ""},
                                        {"private/target/f", "secret"},
                                        {"private/target/sub/", ""},
                                        {"shared/", ""}}));
    ASSERT_TRUE(changeMode(scratch_.root() / "private", 0700));
    ASSERT_TRUE(changeMode(target() / "f", 0600));
    const fs::path shared = scratch_.root() / "shared";
    ASSERT_TRUE(systemCall(chown(shared.c_str(), c.sharedOwner, c.sharedOwner) == 0, "chown"));
    ASSERT_TRUE(changeMode(shared, c.sharedMode));
    ASSERT_TRUE(makeSymlink(target(), shared / "link"));
    ASSERT_TRUE(
        systemCall(lchown((shared / "link").c_str(), c.linkOwner, c.linkOwner) == 0, "lchown"));
  }

  fs::path target() const { return scratch_.root() / "private" / "target"; }

  ExtractionScratch scratch_;
};

// The links followed are followed on Windows too; Windows has no rule that would refuse the
// others.
TEST_P(UnvaderoSharedDirectoryLink, IsFollowedOnlyAsLinuxWouldProtectIt) {
  const SharedLinkCase& c = GetParam();
  if (c.landsIn == nullptr) {
    VADERO_NOT_UNDER_LAUNCHER("Linux's protection of links in shared directories");
  }
  ASSERT_EQ(geteuid(), 0u) << "the case is about a link that root follows";
  const std::string directory =
      c.absolute ? (scratch_.root() / c.directory).string() : std::string(c.directory);
  const std::vector<std::string> arguments = {"-o", "-d", directory, "archive.pak"};

  if (c.landsIn == nullptr) {
    const Snapshot before = backdatedSnapshot(scratch_.root());
    EXPECT_TRUE(endedWith(unpack(arguments, {.workingDirectory = scratch_.root()}), 1, "",
                          "Error: " + directory + ": cannot create or open the directory: " +
                              std::strerror(EACCES) + ".\n"));
    EXPECT_TRUE(unchanged(before, takeSnapshot(scratch_.root())));
    return;
  }
  EXPECT_TRUE(endedWith(unpack(arguments, {.workingDirectory = scratch_.root()}), 0, "", ""));
  EXPECT_EQ(readFile(target() / c.landsIn / "f"), "from the archive");
  EXPECT_TRUE(fs::is_symlink(scratch_.root() / "shared" / "link"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, UnvaderoSharedDirectoryLink,
    testing::Values(
        SharedLinkCase{
            {"OthersLinkIsTheDirectory"}, "shared/link", false, nobodyId, 01777, rootId, nullptr},
        SharedLinkCase{
            {"OthersLinkGivenInFull"}, "shared/link", true, nobodyId, 01777, rootId, nullptr},
        SharedLinkCase{
            {"OthersLinkOnTheWay"}, "shared/link/sub", false, nobodyId, 01777, rootId, nullptr},
        SharedLinkCase{{"OthersLinkAboveParentsToMake"},
                       "shared/link/new/deeper",
                       false,
                       nobodyId,
                       01777,
                       rootId,
                       nullptr},
        SharedLinkCase{{"OwnLink"}, "shared/link", false, rootId, 01777, rootId, "."},
        SharedLinkCase{{"OwnLinkAboveParentsToMake"},
                       "shared/link/new/deeper",
                       false,
                       rootId,
                       01777,
                       rootId,
                       "new/deeper"},
        SharedLinkCase{{"LinkOfTheDirectorysOwner"},
                       "shared/link/sub",
                       false,
                       nobodyId,
                       01777,
                       nobodyId,
                       "sub"},
        SharedLinkCase{{"OthersLinkNotSticky"}, "shared/link", false, nobodyId, 0777, rootId, "."},
        SharedLinkCase{
            {"OthersLinkNotWorldWritable"}, "shared/link", true, nobodyId, 01775, rootId, "."}),
    caseName);

// Runs unvadero on the archive until it has written 1 MiB of a file in `directory`, stops
// it, lets `plant` change the tree, and lets it go on.
ProcessResult plantDuringTheRun(const ExtractionScratch& scratch, const fs::path& directory,
                                const std::function<void()>& plant,
                                const std::vector<std::string>& options = {},
                                const std::string& threads = "") {
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-d", "out", "archive.pak"});
  RunningProcess running = startUnvadero(arguments, {.workingDirectory = scratch.root(),
                                                     .environment = {{"VADERO_THREADS", threads}},
                                                     .timeout = runGuard});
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

class UnvaderoPlantedFileTest : public testing::TestWithParam<const char*> {};

// On every thread count: the files after "big" are big too, so that each
// is still being made when the names are taken, however many are made at once.
TEST_P(UnvaderoPlantedFileTest, IsAnExistingFile) {
  LINKS_NOT_UNDER_LAUNCHER();
  const ExtractionScratch scratch;
  ASSERT_TRUE(writeBigThenFiles(scratch, {{"planted", bigContents}, {"link", bigContents}}));

  // In a directory it made itself, unvadero looks nothing up before the rename, which
  // must still find what was planted and keep it with -n.
  const ProcessResult run = plantDuringTheRun(
      scratch, scratch.out() / "d",
      [&] {
        EXPECT_TRUE(writeFile(scratch.out() / "d" / "planted", "planted"));
        EXPECT_TRUE(makeSymlink(scratch.outside() / "keep.txt", scratch.out() / "d" / "link"));
      },
      {"-n"}, GetParam());

  EXPECT_TRUE(endedWith(run, 0, "", ""));
  const auto tree = treeAt(scratch.out());
  EXPECT_EQ(tree.at("d/planted"), "planted");
  EXPECT_EQ(tree.at("d/link"), "-> " + (scratch.outside() / "keep.txt").string());
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_TRUE(scratch.outsideUntouched());
}

INSTANTIATE_TEST_SUITE_P(Threads, UnvaderoPlantedFileTest, testing::Values("1", "4"));

TEST(UnvaderoLinkTest, DirectoryOpenedAgainMustBeTheOneItWas) {
  LINKS_NOT_UNDER_LAUNCHER();
  // Deeper than the directories unvadero holds open, so that after the bottom it opens some
  // of the upper ones again; by then the second one (never held so far from the bottom,
  // unlike the topmost) has been swapped for a link, and the third moved out of it into the
  // topmost: neither by name from the topmost nor as ".." of the third is it found again.
  constexpr int depth = 300;
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  for (int level = 0; level < depth; ++level) archive.directory("d", level + 1 < depth ? 2 : 1);
  archive.file("big", bigContents);
  for (int level = 0; level + 1 < depth; ++level) archive.file("f", "after the bottom");
  ASSERT_TRUE(scratch.write(archive.bytes(1)));
  fs::path bottom = scratch.out();
  for (int level = 0; level < depth; ++level) bottom /= "d";

  const fs::path second = scratch.out() / "d" / "d";
  // On one thread, so that the path climbs back only once "big" is written: more threads
  // would inflate it while the climb goes on, maybe before the swap.
  const ProcessResult run = plantDuringTheRun(
      scratch, bottom,
      [&] {
        fs::rename(second, scratch.out() / "d" / "moved");
        fs::rename(scratch.out() / "d" / "moved" / "d", scratch.out() / "d" / "third");
        ASSERT_TRUE(makeDirectory(scratch.outside() / "d"));
        EXPECT_TRUE(makeSymlink(scratch.outside(), second));
      },
      {}, "1");
  fs::remove(scratch.outside() / "d");

  EXPECT_TRUE(
      endedWith(run, 1, "", "Error: d/d/: the directory was moved or replaced during the run.\n"));
  EXPECT_TRUE(scratch.outsideUntouched());
  const DiskMap tree = treeAt(scratch.out());
  EXPECT_EQ(tree.at("d/d"), "-> " + scratch.outside().string());
  EXPECT_EQ(tree.at("d/f"), "after the bottom") << "the topmost directory is still the one made";
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
