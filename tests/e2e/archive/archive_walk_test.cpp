// The walk itself: a tree far deeper than the limits on open files and stack would allow a
// walk holding one of either per level, a working directory that moves only into the target,
// and a directory moved away while vadero is inside it.

#include "tests/support/e2e.hpp"

#include "tests/support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

namespace vadero::test::e2e {
namespace {

using namespace std::chrono_literals;

// Writes base/name/name/.../file, `depth` directories down, one component at a time.
testing::AssertionResult writeFileAtDepth(const fs::path& base, std::size_t depth,
                                          const std::string& name, const std::string& file,
                                          std::string_view contents) {
  detail::UniqueFd directory(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t level = 1; level <= depth && directory.valid(); ++level) {
    directory =
        detail::UniqueFd(openat(directory.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!directory.valid()) {
    return testing::AssertionFailure() << "cannot open the directory " << depth << " levels down";
  }
  const detail::UniqueFd fd(
      openat(directory.get(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid() ||
      write(fd.get(), contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    return testing::AssertionFailure() << "cannot write " << file << " " << depth << " levels down";
  }
  return testing::AssertionSuccess();
}

TEST(ArchiveDeepTreeTest, FiveThousandLevelsArePackedWhole) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits, and paths far beyond PATH_MAX");
  constexpr std::size_t depth = 5000;
  const ScratchTree tree;
  ASSERT_TRUE(makeNestedDirs(tree.target(), depth, "d"));
  ASSERT_TRUE(writeFileAtDepth(tree.target(), depth, "d", "bottom.txt", "at the bottom"));

  const ProcessResult run = pack({"-crs", tree.archive(), tree.target()},
                                 {.openFilesLimit = 1024, .stackLimit = 8 << 20});

  ASSERT_TRUE(endedWith(run, 0, ""));
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.rootCount, 1U);
  ASSERT_EQ(listing.entries.size(), depth + 1);
  for (std::size_t level = 0; level < depth; ++level) {
    const ArchiveEntry& entry = listing.entries[level];
    // "d/d/.../d", level + 1 names
    ASSERT_TRUE(entry.isDirectory && entry.childCount == 1 && entry.path.size() == 2 * level + 1)
        << "entry " << level << " is not the directory " << level + 1 << " levels down";
  }
  const ArchiveEntry& bottom = listing.entries.back();
  EXPECT_FALSE(bottom.isDirectory);
  EXPECT_TRUE(bottom.path.ends_with("/d/bottom.txt"));
  EXPECT_EQ(bottom.contents, "at the bottom");
}

// A chain of levels each entered through a link (makeLinkedChain), the target linking to its
// first: wherever "f" is listed, after the link or before it, the walk must be back in the
// right directory to pack it.
struct LinkedChainCase : NamedCase {
  std::size_t depth;
  rlim_t openFilesLimit;  // far fewer than levels: the walk cannot hold one for each
  // Compressing threads: files waiting for them are open too, within what the walk leaves.
  unsigned threads;
};

class ArchiveLinkedChainTest : public testing::TestWithParam<LinkedChainCase> {};

TEST_P(ArchiveLinkedChainTest, EveryLevelEnteredThroughALinkIsPackedWhole) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits and symbolic links");
  const LinkedChainCase& param = GetParam();
  const ScratchTree tree;
  ASSERT_TRUE(makeLinkedChain(tree.root() / "store", param.depth, tree.target() / "n"));

  const ProcessResult run =
      pack({"-crs", tree.archive(), tree.target()},
           {.openFilesLimit = param.openFilesLimit,
            .environment = {{"VADERO_THREADS", std::to_string(param.threads)}}});

  ASSERT_TRUE(run.exitedWith(0));
  EXPECT_EQ(run.out, "");
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.rootCount, 1U);
  ASSERT_EQ(listing.entries.size(), 2 * param.depth);
  // Level k's directory is "n/.../n", k + 1 names, and its file "n/.../n/f" holds k. Paths
  // this long are checked by their length alone: every name in them is "n" or "f".
  std::vector<int> directories(param.depth), files(param.depth);
  for (const ArchiveEntry& entry : listing.entries) {
    const std::size_t level = entry.path.size() / 2 - (entry.isDirectory ? 0 : 1);
    ASSERT_LT(level, param.depth) << "an entry " << entry.path.size() << " bytes long";
    if (entry.isDirectory) {
      ++directories[level];
      EXPECT_EQ(entry.childCount, level + 1 < param.depth ? 2U : 1U) << "level " << level;
    } else {
      ++files[level];
      EXPECT_EQ(entry.contents, std::to_string(level));
    }
  }
  EXPECT_EQ(std::count(directories.begin(), directories.end(), 1), param.depth);
  EXPECT_EQ(std::count(files.begin(), files.end(), 1), param.depth);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ArchiveLinkedChainTest,
    testing::Values(LinkedChainCase{"FiveThousandLevelsUnderTheUsualLimit", 5000, 1024, 1},
                    LinkedChainCase{"FiveThousandLevelsOnSixtyFourThreads", 5000, 1024, 64},
                    LinkedChainCase{"AThousandLevelsUnderSixteenOpenFiles", 1000, 16, 1},
                    LinkedChainCase{"AThousandLevelsUnderThirtyTwoOnEightThreads", 1000, 32, 8}),
    caseName);

// The walk changes the working directory once, into the target, however deep the tree and
// however its levels are entered: each level is named relative to its parent's handle.
struct DirectoryChangesCase : NamedCase {
  std::function<testing::AssertionResult(const ScratchTree&)> make;
  std::size_t entries;  // what the archive then holds
};

class ArchiveDirectoryChangesTest : public testing::TestWithParam<DirectoryChangesCase> {};

// The lines of an strace log that change the working directory.
std::vector<std::string> directoryChanges(const fs::path& trace) {
  std::vector<std::string> changes;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find("chdir(") != std::string::npos) changes.push_back(line);
  }
  return changes;
}

TEST_P(ArchiveDirectoryChangesTest, TheWorkingDirectoryMovesOnceIntoTheTarget) {
  VADERO_NOT_UNDER_LAUNCHER("tracing vadero's system calls");
  ASSERT_TRUE(straceAvailable());
  const ScratchTree tree;
  ASSERT_TRUE(GetParam().make(tree));
  const fs::path trace = tree.root() / "trace";
  std::vector<std::string> command = vaderoCommand();
  command.insert(command.end(), {"-crs", tree.archive().native(), tree.target().native()});

  const ProcessResult run =
      runProcess(underStrace({"--seccomp-bpf", "-e", "trace=chdir,fchdir"}, command, trace),
                 {.openFilesLimit = 1024});

  ASSERT_TRUE(endedWith(run, 0, ""));
  const std::vector<std::string> changes = directoryChanges(trace);
  ASSERT_EQ(changes.size(), 1U) << (changes.empty() ? "" : changes.front() + "\n" + changes.back());
  EXPECT_NE(changes.front().find("chdir(\"" + tree.target().native() + "\") = 0"),
            std::string::npos)
      << changes.front();
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(listing.entries.size(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ArchiveDirectoryChangesTest,
    testing::Values(DirectoryChangesCase{{"FiveThousandPlainLevels"},
                                         [](const ScratchTree& tree) {
                                           const testing::AssertionResult made =
                                               makeNestedDirs(tree.target(), 5000, "d");
                                           if (!made) return made;
                                           return writeFileAtDepth(tree.target(), 5000, "d", "f",
                                                                   "bottom");
                                         },
                                         5001},
                    DirectoryChangesCase{{"FiveThousandLevelsThroughLinks"},
                                         [](const ScratchTree& tree) {
                                           return makeLinkedChain(tree.root() / "store", 5000,
                                                                  tree.target() / "n");
                                         },
                                         10000}),
    caseName);

// The size of the archive vadero is writing: its hidden temporary file, or where the file
// system allows it, the unnamed one it holds open.
std::uint64_t temporaryArchiveSize(const ScratchTree& tree, pid_t pid) {
  for (const std::string& name :
       temporaryFilesFor(tree.root(), tree.archive().filename().native())) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(tree.root() / name, error);
    return error ? 0 : size;
  }
  return unnamedFileSize(pid, tree.root()).value_or(0);
}

TEST(ArchiveMovedDirectoryTest, RestOfTheTreeIsPackedAfterADirectoryIsMovedAway) {
  VADERO_NOT_UNDER_LAUNCHER("stopping the program and moving the directory it is in");
  const ScratchTree tree;
  const fs::path target = tree.target();
  ASSERT_TRUE(plant(target, {{"t1.txt", "t1"},
                             {"p/", ""},
                             {"p/p1.txt", "p1"},
                             {"p/moved/", ""},
                             {"p/moved/m.txt", "m"},
                             {"p/p2/", ""},
                             {"p/p2/p2.txt", "p2"},
                             {"p/p3.txt", "p3"},
                             {"t2/", ""},
                             {"t2/t2.txt", "t2"}}));
  // Incompressible, so that packing it takes long enough to stop vadero in the middle.
  constexpr std::uint64_t bigSize = 16 << 20;
  ASSERT_TRUE(writeFile(target / "p" / "moved" / "big.bin", PseudoRandomBytes(17).next(bigSize)));
  const DiskTree disk = readDiskTree(target, {.recurse = true, .keepContents = false});
  ASSERT_TRUE(disk.ok()) << disk.error;

  // On one thread the block grows a piece at a time as it is deflated; on more, pieces made
  // ahead of their turn may all reach the archive at once, past any point to stop at.
  RunningProcess running =
      startVadero({"-cr", tree.archive(), target},
                  {.environment = {{"VADERO_THREADS", "1"}}, .timeout = runGuard});
  constexpr std::uint64_t threshold = 2 << 20;
  ASSERT_TRUE(running.waitUntil(
      [&] { return temporaryArchiveSize(tree, running.pid()) > threshold; }, 2min));
  ASSERT_TRUE(running.sendSignal(SIGSTOP));
  ASSERT_TRUE(running.waitUntil([&] { return processState(running.pid()) == 'T'; }, 1min));
  const std::uint64_t written = temporaryArchiveSize(tree, running.pid());
  ASSERT_EQ(std::rename((target / "p" / "moved").c_str(), (tree.root() / "moved-away").c_str()), 0);
  ASSERT_TRUE(running.sendSignal(SIGCONT));
  const ProcessResult run = running.wait();

  ASSERT_TRUE(packedAsExpected(run, {.out = entryLines(disk.entries, Verbosity::normal),
                                     .archive = tree.archive(),
                                     .entries = disk.entries,
                                     .compareContents = false}));
  const ArchiveListing listing = readArchive(tree.archive(), {.keepContents = false});
  ASSERT_TRUE(listing.ok()) << listing.error;
  // The move happened while big.bin was being packed, so while vadero was inside the
  // directory: its block had begun, and more of it followed than the output buffer (1 MiB)
  // can have held back from the file.
  const ArchiveEntry* big = findEntry(listing, "p/moved/big.bin");
  ASSERT_NE(big, nullptr);
  EXPECT_LT(big->dataOffset, written);
  EXPECT_LT(written + threshold, big->dataOffset + big->storedSize)
      << "vadero was stopped too late to show anything; a bigger file would do";
}

}  // namespace
}  // namespace vadero::test::e2e
