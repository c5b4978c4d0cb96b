// Entries that cannot be packed faithfully: the lines printed for them, the exit status, and
// what the archive holds. A left-out entry has no record, no count in its directory and no
// bytes: the strict reader's check that every block starts where the one before ends shows
// that nothing of it is left between its neighbours.

#include "tests/support/e2e.hpp"

#include <sys/stat.h>

#include <csignal>
#include <functional>

namespace vadero::test::e2e {
namespace {

// ---- files that cannot be read
// -------------------------------------------------------------------

struct UnreadableCase : NamedCase {
  // Name given to the entry inside sub/; the expected message uses this bare name, without the
  // directory.
  const char* entry;
  // Root passes permission checks, so a mode of 0000 stops a read only if the program runs as
  // another user. The cases that fail for other causes run as the current user.
  bool asNobody;
  // System error text expected at the end of the message, without its final full stop.
  const char* reason;
  const char* notApplicableUnderLauncher;
  // Plants the entry at the path it is given and returns the outcome, so that a failed setup fails
  // the test with its own message.
  std::function<testing::AssertionResult(const fs::path& entry)> make;
};

class ArchiveUnreadableFileTest : public testing::TestWithParam<UnreadableCase> {};

// The tree is read into `disk` before the unreadable entry is added, so `disk.entries` is exactly
// what the archive should hold. The expected output is the lines of those entries plus one pair
// for the added entry, put in the order the directory lists them.
TEST_P(ArchiveUnreadableFileTest, IsLeftOutWithAnError) {
  const UnreadableCase& param = GetParam();
  VADERO_NOT_UNDER_LAUNCHER(param.notApplicableUnderLauncher);
  const ScratchTree tree;
  ASSERT_TRUE(plant(tree.target(), {{"before.txt", "packed"},
                                    {"sub/", ""},
                                    {"sub/a.txt", "packed too"},
                                    {"sub/z.txt", "and this"},
                                    {"after.txt", "and this"}}));
  const DiskTree disk = readDiskTree(tree.target());
  ASSERT_TRUE(disk.ok()) << disk.error;
  RunOptions options;
  if (param.asNobody) {
    VADERO_NEEDS_ROOT("to run a program as nobody");
    ASSERT_TRUE(setprivAvailable());
    // Comes before the entry is made and before the run, which has to create its archive in this
    // scratch directory as nobody.
    ASSERT_TRUE(tree.scratch().giveToNobody());
    options.asNobody = true;
  }
  // In a subdirectory, whose count must leave it out, between neighbours whose blocks
  // must meet.
  ASSERT_TRUE(param.make(tree.target() / "sub" / param.entry));
  LinesByPath lines = linesByPath(disk.entries, Verbosity::normal);
  const std::string name = param.entry;
  // The name line is still expected before the error: the failure is met only once the entry has
  // been announced. The key is the path below the target, while the text has the bare name.
  lines["sub/" + name] =
      "F " + name + "\nError: Cannot read file " + name + ": " + param.reason + ".\n";
  std::string expectedOutput;
  // Must follow `make`: the order comes from the directory as it is on disk, and the new entry has
  // to be in it to get its place.
  ASSERT_TRUE(outputInPackingOrder(tree.target(), lines, expectedOutput));

  const ProcessResult run = pack({"-cr", tree.archive(), tree.target()}, options);

  ASSERT_TRUE(packedAsExpected(
      run,
      {.status = 1, .out = expectedOutput, .archive = tree.archive(), .entries = disk.entries}));
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  const ArchiveEntry* sub = findEntry(listing, "sub");
  ASSERT_NE(sub, nullptr);
  // sub/ has three files on disk, a.txt, z.txt and the unreadable one. The count has to be 2, or a
  // reader would look for a third record that is not there.
  EXPECT_EQ(sub->childCount, 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ArchiveUnreadableFileTest,
    testing::Values(
        UnreadableCase{"NoReadPermission", "secret", true, "Permission denied",
                       "permissions as another user",
                       [](const fs::path& entry) {
                         // The contents are written before the mode is taken away. A failed write
                         // is returned as it is, so the first thing that went wrong is the one
                         // reported.
                         auto written = writeFile(entry, "not for nobody");
                         return written ? changeMode(entry, 0000) : written;
                       }},
        UnreadableCase{"DanglingLink", "dangling", false, "No such file or directory",
                       "symbolic links",
                       [](const fs::path& entry) { return makeSymlink("no-such-file", entry); }},
        // Too large to pack as well: that it cannot be read is what is said.
        UnreadableCase{"NoReadPermissionAndTooLarge", "huge", true, "Permission denied",
                       "permissions as another user",
                       [](const fs::path& entry) {
                         // A sparse file has the size without taking up the blocks, so 4 GiB costs
                         // next to no disk space or time.
                         auto made = makeSparseFile(entry, fourGiB);
                         return made ? changeMode(entry, 0000) : made;
                       }},
        // Opens, then fails at the first read: after the block's size prefix is written.
        UnreadableCase{"ReadFailsAfterOpening", "memory", false, "Input/output error",
                       "/proc files",
                       [](const fs::path& entry) { return makeSymlink("/proc/self/mem", entry); }}),
    caseName);

// ---- files of 4 GiB or more --------------------------------------------------------------------

struct TooLargeCase : NamedCase {
  // Has to agree with `verbosity`: the option sets what the program prints, the other what the
  // test expects.
  const char* option;
  Verbosity verbosity;
};

class ArchiveTooLargeFileTest : public testing::TestWithParam<TooLargeCase> {};

// Runs at the top level without recursion. The large file is refused for its size, and its small
// neighbour must still be packed whatever the verbosity.
TEST_P(ArchiveTooLargeFileTest, IsLeftOutUnread) {
  const TooLargeCase& param = GetParam();
  const ScratchTree tree(sparseFriendlyTempDir());
  ASSERT_TRUE(makeSparseFile(tree.target() / "big", fourGiB));
  const std::string note = "a small file, packed as usual";
  ASSERT_TRUE(writeFile(tree.target() / "note.txt", note));
  // Both parts of the text for big depend on the verbosity, so one map serves the normal, verbose
  // and silent runs.
  const LinesByPath lines{
      {"big", fileLine("big", fourGiB, param.verbosity) +
                  messageLine("Error: File too large for the archive: big.", param.verbosity)},
      {"note.txt", fileLine("note.txt", note.size(), param.verbosity)}};
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(tree.target(), lines, expectedOutput));
  // Packed anyway, 4 GiB of zeros make megabytes even compressed: past this limit the
  // archive could not be written. (Resource limits do not reach a program under a launcher.)
  RunOptions options;
  if (!launcherInUse()) {
    options.fileSizeLimit = 1 << 20;
    // By default SIGXFSZ ends a process that writes past its file size limit. Ignored, the write
    // fails with an error instead, and the program can report it and exit by itself. The limit of
    // 1 << 20 bytes is 1 MiB.
    options.ignoredSignals = {SIGXFSZ};
  }

  const ProcessResult run = pack({param.option, tree.archive(), tree.target()}, options);

  // Status 1 is expected of the silent run too: the verbosity changes what is printed, not the
  // result.
  ASSERT_TRUE(packedAsExpected(run, {.status = 1,
                                     .out = expectedOutput,
                                     .archive = tree.archive(),
                                     .entries = {fileEntry("note.txt", note)}}));
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  // Two files lie in the target but one is packed, so the count at the root must leave big out.
  EXPECT_EQ(listing.rootCount, 1U);
}

INSTANTIATE_TEST_SUITE_P(Verbosities, ArchiveTooLargeFileTest,
                         testing::Values(TooLargeCase{"Normal", "-c", Verbosity::normal},
                                         TooLargeCase{"Verbose", "-cv", Verbosity::verbose},
                                         TooLargeCase{"Silent", "-cs", Verbosity::silent}),
                         caseName);

// ---- files whose size changes between listing and reading ------------------------------------

std::optional<std::uint64_t> listedSize(const fs::path& file) {
  // stat follows symbolic links, so this gives the size of the file a link leads to. A failure
  // gives no value, which keeps a missing file apart from one listed with size 0.
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

// /proc files are listed with size 0 and read more.
std::optional<fs::path> growingFile() {
  const fs::path file = "/proc/version";
  const auto contents = readFile(file);
  // An empty optional does not equal 0, so a file that cannot be examined is turned down as well.
  // Contents that are empty would not count as growth.
  return listedSize(file) == 0 && contents && !contents->empty() ? std::optional(file)
                                                                 : std::nullopt;
}

// /sys attribute files are listed with the size of a page and read a short line; these
// few hold settings that do not change while a test runs.
std::optional<fs::path> shrinkingFile() {
  // Takes the first candidate that exists, reads as non-empty and is shorter than its listed size.
  // Kernels differ in which of these they offer, hence the list.
  for (const char* candidate :
       {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/mm/transparent_hugepage/defrag",
        "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "/sys/devices/system/cpu/possible",
        "/sys/devices/system/cpu/present", "/sys/kernel/profiling"}) {
    const auto size = listedSize(candidate);
    const auto contents = readFile(candidate);
    if (size && contents && !contents->empty() && contents->size() < *size) {
      return candidate;
    }
  }
  return std::nullopt;
}

struct ChangedCase : NamedCase {
  const char* entry;
  // A function and not a path, so the search runs inside the test and not while the cases are
  // being registered.
  std::optional<fs::path> (*source)();
  const char* sources;  // for the failure message
};

class ArchiveChangedFileTest : public testing::TestWithParam<ChangedCase> {};

// The test reads the source itself to work out the kept bytes, and the program reads it again
// later. That works only for files whose contents stay the same between the two reads.
TEST_P(ArchiveChangedFileTest, IsKeptAtItsListedSize) {
  const ChangedCase& param = GetParam();
  VADERO_NOT_UNDER_LAUNCHER("symbolic links to /proc and /sys files");
  const auto source = param.source();
  // A system without a suitable file fails the case; it is not skipped.
  ASSERT_TRUE(source) << "none of " << param.sources << " exists with the size the case needs";
  const auto size = listedSize(*source);
  const auto contents = readFile(*source);
  ASSERT_TRUE(size && contents);
  // What is read up to the listed size, then zero bytes up to it.
  std::string kept = contents->substr(0, *size);
  // Listed at 4096 with 4 bytes to read, the entry is those 4 bytes and 4092 zeros. Listed at 0,
  // substr and resize both give an empty string, so the grown file is kept as an empty entry.
  kept.resize(*size, '\0');
  const ScratchTree tree;
  const std::string name = param.entry;
  ASSERT_TRUE(writeFile(tree.target() / "plain.txt", "unchanged"));
  ASSERT_TRUE(makeSymlink(*source, tree.target() / name));
  // Unlike an unreadable file, this one stays in the archive, yet it still has an error line and
  // makes the status 1.
  const LinesByPath lines{
      {name, "F " + name + "\nError: File changed while being read: " + name + ".\n"},
      {"plain.txt", "F plain.txt\n"}};
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(tree.target(), lines, expectedOutput));

  const ProcessResult run = pack({"-cr", tree.archive(), tree.target()});

  EXPECT_TRUE(packedAsExpected(
      run, {.status = 1,
            .out = expectedOutput,
            .archive = tree.archive(),
            .entries = {fileEntry(name, kept), fileEntry("plain.txt", "unchanged")}}))
      << "the link leads to " << *source;
}

INSTANTIATE_TEST_SUITE_P(Changes, ArchiveChangedFileTest,
                         testing::Values(ChangedCase{"Grew", "grew", growingFile, "/proc/version"},
                                         ChangedCase{"Shrank", "shrank", shrinkingFile,
                                                     "the /sys attribute files tried"}),
                         caseName);

// ---- directories that cannot be read ---------------------------------------------------------

struct LockedDirectoryCase : NamedCase {
  // Permission bits set on locked/ after its contents have been planted.
  mode_t mode;
};

class ArchiveLockedDirectoryTest : public testing::TestWithParam<LockedDirectoryCase> {};

// The directory keeps its own record but loses what is below it, and the walk must go on to its
// neighbours.
TEST_P(ArchiveLockedDirectoryTest, IsKeptEmptyWithAnError) {
  VADERO_NOT_UNDER_LAUNCHER("permissions as another user");
  VADERO_NEEDS_ROOT("to run a program as nobody");
  ASSERT_TRUE(setprivAvailable());
  const ScratchTree tree;
  ASSERT_TRUE(plant(tree.target(), {{"a.txt", "packed"},
                                    {"locked/", ""},
                                    {"locked/inside.txt", "out of reach"},
                                    {"locked/deeper/", ""},
                                    {"z/", ""},
                                    {"z/zz.txt", "packed after the locked directory"}}));
  const DiskTree disk = readDiskTree(tree.target());
  ASSERT_TRUE(disk.ok()) << disk.error;
  // Takes locked out together with what lies below it, then puts the directory alone back. The
  // lines are built from this list, so nothing inside locked has one.
  std::vector<TreeEntry> expected = without(disk.entries, "locked");
  expected.push_back(directoryEntry("locked"));
  LinesByPath lines = linesByPath(expected, Verbosity::normal);
  lines["locked"] = "D locked\nError: Cannot read directory locked: Permission denied.\n";
  std::string expectedOutput;
  ASSERT_TRUE(outputInPackingOrder(tree.target(), lines, expectedOutput));
  ASSERT_TRUE(tree.scratch().giveToNobody());
  // Done last, once the tree is planted, read and handed over, so the restricted mode is in force
  // for the run.
  ASSERT_TRUE(changeMode(tree.target() / "locked", GetParam().mode));

  const ProcessResult run = pack({"-cr", tree.archive(), tree.target()}, {.asNobody = true});

  ASSERT_TRUE(packedAsExpected(
      run, {.status = 1, .out = expectedOutput, .archive = tree.archive(), .entries = expected}));
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  const ArchiveEntry* locked = findEntry(listing, "locked");
  ASSERT_NE(locked, nullptr);
  // The directory has two entries on disk; a count other than 0 would promise records that were
  // not written.
  EXPECT_EQ(locked->childCount, 0U);
}

// For the owner, 0644 lets the names be read but nothing inside be reached, and 0100 is the
// reverse. Both must end like 0000, with the same message and an empty directory.
INSTANTIATE_TEST_SUITE_P(Modes, ArchiveLockedDirectoryTest,
                         testing::Values(LockedDirectoryCase{"NoPermissions", 0000},
                                         LockedDirectoryCase{"ListableNotEnterable", 0644},
                                         LockedDirectoryCase{"EnterableNotListable", 0100}),
                         caseName);

// Here the target itself cannot be listed, so there is no entry line before the error.
TEST(ArchiveLockedTargetTest, UnlistableTargetGivesAnEmptyArchive) {
  VADERO_NOT_UNDER_LAUNCHER("permissions as another user");
  VADERO_NEEDS_ROOT("to run a program as nobody");
  ASSERT_TRUE(setprivAvailable());
  const ScratchTree tree;
  ASSERT_TRUE(plant(tree.target(), {{"a.txt", "cannot be listed"}, {"sub/", ""}}));
  ASSERT_TRUE(tree.scratch().giveToNobody());
  // 0300 leaves the owner write and search permission without read: the directory can be entered
  // but not listed.
  ASSERT_TRUE(changeMode(tree.target(), 0300));

  // The target as given, relative to the working directory; the archive elsewhere.
  const ProcessResult run = pack({"-cr", tree.archive(), "./target"},
                                 {.workingDirectory = tree.root(), .asNobody = true});

  // The message repeats the target as it was typed, "./target", and not an absolute path or the
  // bare name.
  EXPECT_TRUE(endedWith(run, 1, "Error: Cannot read directory ./target: Permission denied.\n"));
  const auto archive = readFile(tree.archive());
  ASSERT_TRUE(archive) << "no archive was written";
  // The error does not hold back the archive: one without entries is written, compared here byte
  // for byte.
  EXPECT_TRUE(sameBytes(*archive, emptyArchive()));
}

}  // namespace
}  // namespace vadero::test::e2e
