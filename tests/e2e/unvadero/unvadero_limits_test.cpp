// Trees and troubles at the edge: a tree 5,000 levels deep under the usual limits, a
// directory that cannot be written, a file size limit, an interrupt.

#include "tests/support/e2e.hpp"

#include <signal.h>

#include <cstring>
#include <fstream>

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::chrono_literals;

// A tree `depth` levels deep where every level holds the next one, then a file: after the
// bottom, each file needs its directory again, long after it was left for the one below.
std::string deepArchive(std::size_t depth) {
  HandMadeArchive archive;
  for (std::size_t level = 0; level < depth; ++level) archive.directory("d", 2);
  archive.file("bottom", "at the bottom");
  archive.directory("empty", 0);
  // The file directly in the directory `level` levels down, innermost first.
  for (std::size_t level = depth - 1; level > 0; --level) {
    archive.file("f", "level " + std::to_string(level));
  }
  return archive.bytes(1);
}

// What extracting deepArchive(depth) leaves in `out`.
testing::AssertionResult extractedDeepTree(const std::filesystem::path& out, std::size_t depth) {
  const DiskTree tree = readDiskTree(out);
  if (!tree.ok()) return testing::AssertionFailure() << tree.error;
  DiskMap found;
  for (const TreeEntry& entry : tree.entries) {
    found[entry.path + (entry.isDirectory ? "/" : "")] = entry.contents.value_or("");
  }
  DiskMap expected;
  std::string path;
  for (std::size_t level = 1; level <= depth; ++level) {
    path += "d/";
    expected[path] = "";
    if (level < depth) expected[path + "f"] = "level " + std::to_string(level);
  }
  expected[path + "bottom"] = "at the bottom";
  expected[path + "empty/"] = "";
  if (found == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << found.size() << " entries, " << expected.size() << " expected";
}

TEST(UnvaderoDeepTreeTest, FiveThousandLevelsUnderTheUsualLimits) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits, and paths far beyond MAX_PATH");
  constexpr std::size_t depth = 5000;
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(deepArchive(depth)));
  const RunOptions limits = {
      .workingDirectory = scratch.root(), .openFilesLimit = 1024, .stackLimit = 8 << 20};

  EXPECT_TRUE(endedWith(unpack({"-t", "archive.pak"}, limits), 0, "archive.pak: sound.\n", ""));
  const ProcessResult list = unpack({"-l", "archive.pak"}, limits);
  ASSERT_TRUE(list.exitedWith(0));
  EXPECT_TRUE(list.out.ends_with("  5000 files, 5001 directories\n")) << list.out.substr(0, 200);
  EXPECT_TRUE(endedWith(unpack({"-d", "out", "archive.pak"}, limits), 0, "", ""));
  EXPECT_TRUE(extractedDeepTree(scratch.out(), depth));
}

// The directories held on the way down come out of the same share of the open-file limit
// as the walk's that packed the tree: a path deeper than the limit extracts under it, on
// every thread count.
TEST(UnvaderoDeepTreeTest, APathDeeperThanTheOpenFileLimitExtractsUnderIt) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits");
  constexpr std::size_t depth = 250;
  for (const char* threads : {"1", "4"}) {
    const ExtractionScratch scratch;
    ASSERT_TRUE(scratch.write(deepArchive(depth)));
    const RunOptions limits = {.workingDirectory = scratch.root(),
                               .openFilesLimit = 64,
                               .environment = {{"VADERO_THREADS", threads}}};
    EXPECT_TRUE(endedWith(unpack({"-d", "out", "archive.pak"}, limits), 0, "", ""))
        << threads << " threads";
    EXPECT_TRUE(extractedDeepTree(scratch.out(), depth)) << threads << " threads";
  }
}

// Writes the archive of a file "f" of these contents and a directory "d" holding a file "g"
// ("inside"), and hands the scratch directory to the unprivileged user.
testing::AssertionResult writeSmallArchiveForNobody(const ExtractionScratch& scratch,
                                                    std::string_view contents) {
  HandMadeArchive archive;
  archive.file("f", contents);
  archive.directory("d", 1);
  archive.file("g", "inside");
  if (auto written = scratch.write(archive.bytes(2)); !written) return written;
  // Comes last, so that the archive is handed over too. Whatever a test creates in the scratch
  // directory afterwards belongs to the user running the test.
  return scratch.giveToNobody();
}

TEST(UnvaderoTroubleTest, ADirectoryThatCannotBeWrittenIsReportedPerEntry) {
  VADERO_NOT_UNDER_LAUNCHER("an unprivileged user");
  VADERO_NEEDS_ROOT("to run a program as nobody");
  ASSERT_TRUE(setprivAvailable());
  const ExtractionScratch scratch;
  ASSERT_TRUE(writeSmallArchiveForNobody(scratch, "contents"));
  ASSERT_TRUE(makeDirectory(scratch.out()));  // root's, 0755: nobody cannot write there

  const ProcessResult run =
      unpack({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root(), .asNobody = true});

  const std::string denied = std::strerror(EACCES);
  EXPECT_TRUE(endedWith(run, 1, "",
                        "Error: f: cannot be written: " + denied +
                            ".\n"
                            "Error: d/: cannot create the directory: " +
                            denied + ".\n"));
  EXPECT_TRUE(treeAt(scratch.out()).empty());
}

struct UnreadableDirectoryCase : NamedCase {
  std::vector<std::string> arguments;
  DiskMap out;  // what "out" holds afterwards
};

class UnvaderoUnreadableDirectoryTest : public testing::TestWithParam<UnreadableDirectoryCase> {};

// "out" is root's, 0733: nobody may make, rename and look up names in it, but not list it,
// which extracting into it never needs (tar -C does not either).
TEST_P(UnvaderoUnreadableDirectoryTest, ExtractsIntoADirectoryItMayWriteButNotRead) {
  VADERO_NOT_UNDER_LAUNCHER("an unprivileged user");
  VADERO_NEEDS_ROOT("to run a program as nobody");
  ASSERT_TRUE(setprivAvailable());
  const ExtractionScratch scratch;
  ASSERT_TRUE(writeSmallArchiveForNobody(scratch, "from the archive"));
  ASSERT_TRUE(scratch.plantOut({{"f", "there before"}}));
  ASSERT_TRUE(changeMode(scratch.out(), 0733));

  std::vector<std::string> arguments = GetParam().arguments;
  arguments.push_back("archive.pak");
  const ProcessResult run =
      unpack(arguments, {.workingDirectory = scratch.root(), .asNobody = true});

  EXPECT_TRUE(endedWith(run, 0, "", ""));
  EXPECT_EQ(treeAt(scratch.out()), GetParam().out);
}

// With -n only the existing "f" is kept, while "d/g" is still extracted. The last case needs
// neither -o nor -n, since its target is a new directory two levels down and the old "f" is not in
// the way.
INSTANTIATE_TEST_SUITE_P(
    Runs, UnvaderoUnreadableDirectoryTest,
    testing::Values(
        UnreadableDirectoryCase{{"ReplacingWhatIsThere"},
                                {"-o", "-d", "out"},
                                {{"f", "from the archive"}, {"d/", ""}, {"d/g", "inside"}}},
        UnreadableDirectoryCase{{"KeepingWhatIsThere"},
                                {"-n", "-d", "out"},
                                {{"f", "there before"}, {"d/", ""}, {"d/g", "inside"}}},
        UnreadableDirectoryCase{{"MakingParentsInIt"},
                                {"-d", "out/new/deeper"},
                                {{"f", "there before"},
                                 {"new/", ""},
                                 {"new/deeper/", ""},
                                 {"new/deeper/f", "from the archive"},
                                 {"new/deeper/d/", ""},
                                 {"new/deeper/d/g", "inside"}}}),
    caseName);

TEST(UnvaderoTroubleTest, AFileThatCannotBeWrittenWholeLeavesNothingUnderItsName) {
  VADERO_NOT_UNDER_LAUNCHER("file size limits");
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  // Twice the limit set below, so writing fails partway through and not at the start.
  archive.file("big", PseudoRandomBytes(3).next(100'000));
  archive.file("small", "fits");
  ASSERT_TRUE(scratch.write(archive.bytes(2)));

  // Going over this limit raises SIGXFSZ, which by default ends a process. An exit with status 1
  // and a message for EFBIG shows that the program outlives the signal and goes on to "small".
  const ProcessResult run = unpack({"-d", "out", "archive.pak"},
                                   {.workingDirectory = scratch.root(), .fileSizeLimit = 50'000});

  EXPECT_TRUE(endedWith(
      run, 1, "", "Error: big: cannot be written: " + std::string(std::strerror(EFBIG)) + ".\n"));
  EXPECT_EQ(treeAt(scratch.out()), (DiskMap{{"small", "fits"}}));
}

TEST(UnvaderoTroubleTest, AnInterruptLeavesNoHalfWrittenFile) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX signals");
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  // 256 MiB of one letter compress to a small archive but take long enough to write for the signal
  // to arrive in the middle.
  archive.file("big", std::string(256 << 20, 'z'));
  ASSERT_TRUE(scratch.write(archive.bytes(1)));

  RunningProcess running = startUnvadero({"-d", "out", "archive.pak"},
                                         {.workingDirectory = scratch.root(), .timeout = runGuard});
  // Waits until over 1 MiB is in the file being written, which has no name yet; before that file
  // exists its size counts as 0. A signal sent earlier could find nothing half-written, and the
  // test would prove nothing.
  ASSERT_TRUE(running.waitUntil(
      [&] { return unnamedFileSize(running.pid(), scratch.out()).value_or(0) > (1 << 20); }, 2min));
  ASSERT_TRUE(running.sendSignal(SIGTERM));
  const ProcessResult run = running.wait();

  // The process has to die of the signal itself, not exit with a status of its own, so that
  // whoever started it can tell it was interrupted.
  EXPECT_TRUE(run.killedBy(SIGTERM)) << run.describe();
  EXPECT_TRUE(treeAt(scratch.out()).empty()) << testing::PrintToString(treeAt(scratch.out()));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e

namespace vadero::test::unvadero_e2e {
namespace {

TEST(UnvaderoBigArchiveTest, OffsetsPastFourGiBAreRead) {
  // A sparse archive: a block at 20, a hole, a block and the table past 5 GiB. The hole
  // belongs to no entry, which only the strict test minds.
  const ScratchDir scratch(sparseFriendlyTempDir());
  const fs::path archive = scratch / "big.pak";
  // 5 GiB is 5368709120, above the 4294967296 that 32 bits can count. Cut to 32 bits it would be 1
  // GiB, in the middle of the hole, where there is no block.
  constexpr std::uint64_t far = 5ull << 30;
  const std::string nearBlock = blockOf("near");
  const std::string farBlock = blockOf("far");
  const std::uint64_t tableOffset = far + farBlock.size();
  const std::string table = bigEndian32(2) + fileRecord("near", 20, nearBlock.size()) +
                            fileRecord("far", far, farBlock.size());
  // Gives the file its full length first; the writes below then fill in only the parts that hold
  // data.
  ASSERT_TRUE(makeSparseFile(archive, tableOffset + table.size()));
  {
    // Opening for both reading and writing keeps the existing length, whereas writing alone would
    // empty the file.
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    // The header's 20 bytes leave the position at 20, exactly where the record of "near" says its
    // block begins. The table likewise needs no seek, as it follows the far block directly.
    file.write(header(tableOffset).data(), 20);
    file.write(nearBlock.data(), static_cast<std::streamsize>(nearBlock.size()));
    file.seekp(static_cast<std::streamoff>(far));
    file.write(farBlock.data(), static_cast<std::streamsize>(farBlock.size()));
    file.write(table.data(), static_cast<std::streamsize>(table.size()));
    // The enclosing braces close the stream, and so flush it, before the unpacker opens the
    // archive.
    ASSERT_TRUE(file.good());
  }

  EXPECT_TRUE(endedWith(unpack({"-d", scratch / "out", archive}), 0, "", ""));
  EXPECT_EQ(treeAt(scratch / "out"), (DiskMap{{"near", "near"}, {"far", "far"}}));
  char line[100];
  // The listing gives the size of the contents, 3 for "far", and then the size of the block.
  std::snprintf(line, sizeof line, "%10u %10zu  far\n", 3u, farBlock.size());
  const ProcessResult list = unpack({"-l", archive});
  ASSERT_TRUE(list.exitedWith(0));
  EXPECT_NE(list.out.find(line), std::string::npos) << list.out;
  const ProcessResult test = unpack({"-t", archive});
  // The strict test expects each block to begin where the one before it ends, here at 20 plus the
  // size of the near block. The gap counts as one problem, while extracting and listing the same
  // archive succeed.
  EXPECT_TRUE(endedWith(test, 1, "",
                        "Error: far: the block begins at offset " + std::to_string(far) +
                            ", not at " + std::to_string(20 + nearBlock.size()) +
                            ".\nError: " + archive.string() + ": not sound: 1 problem found.\n"));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
