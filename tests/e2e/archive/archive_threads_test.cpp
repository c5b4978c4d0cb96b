// Packing on several threads gives what one thread gives: the same archive bytes, the same
// lines in the same order (each error and warning where one thread prints it) and the same
// exit status, on trees with big and small files, left-out entries and skipped ones; and a
// failed write, an interrupt, or a tight limit on open files or address space is met as one
// thread meets it.

#include "tests/support/e2e.hpp"

#include "tests/e2e/archive/preloaded_vadero.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vadero::test::e2e {
namespace {

using namespace std::chrono_literals;

const std::vector<unsigned> threadCounts = {2, 3, 8, 64};

RunOptions withThreads(unsigned threads, RunOptions options = {}) {
  options.environment.emplace_back("VADERO_THREADS", std::to_string(threads));
  return options;
}

// One run and the archive it left, if any.
struct Outcome {
  ProcessResult run;
  std::optional<std::string> archive;
};

Outcome packWithThreads(unsigned threads, const std::vector<std::string>& arguments,
                        const fs::path& archive, const RunOptions& options = {}) {
  std::error_code ignored;
  fs::remove(archive, ignored);
  Outcome outcome{pack(arguments, withThreads(threads, options)), readFile(archive)};
  return outcome;
}

// A command that runs vadero, run with `threads` threads, and the archive it left.
Outcome runWithThreads(const std::vector<std::string>& command, unsigned threads,
                       const fs::path& archive) {
  std::error_code ignored;
  fs::remove(archive, ignored);
  Outcome outcome{runProcess(command, withThreads(threads, {.timeout = runGuard})),
                  readFile(archive)};
  return outcome;
}

// The same output, status and archive bytes as the run with one thread.
testing::AssertionResult sameAsOneThread(const Outcome& one, const Outcome& many) {
  if (!many.run.ran()) return testing::AssertionFailure() << many.run.error;
  if (many.run.exitCode != one.run.exitCode || many.run.killSignal != one.run.killSignal) {
    return testing::AssertionFailure()
           << "ended " << many.run.describe() << ", one thread " << one.run.describe();
  }
  if (!many.run.err.empty()) return testing::AssertionFailure() << "stderr: " << many.run.err;
  if (many.run.out != one.run.out) {
    return testing::AssertionFailure() << "printed\n"
                                       << many.run.out << "where one thread printed\n"
                                       << one.run.out;
  }
  if (many.archive.has_value() != one.archive.has_value()) {
    return testing::AssertionFailure()
           << (many.archive ? "left an archive where one thread left none"
                            : "left no archive where one thread did");
  }
  if (many.archive) return sameBytes(*many.archive, *one.archive);
  return testing::AssertionSuccess();
}

// Files of every size class the packer treats apart: empty, small ones that travel many to a
// job, one past the work buffer that does not compress (its worker goes on on disk, or waits
// for its turn), and a long compressible one; in nested directories, an empty one among them.
testing::AssertionResult plantMixedFiles(const fs::path& root) {
  PseudoRandomBytes random(11);
  std::vector<Planted> entries = {{"empty", ""},
                                  {"big.bin", random.next(1'300'000)},
                                  {"text.txt", std::string(2'000'000, 't') + "end"},
                                  {"many/", ""},
                                  {"many/deeper/", ""},
                                  {"many/deeper/leaf", "leaf"},
                                  {"hollow/", ""},
                                  {"after.bin", random.next(300'000)}};
  for (int i = 0; i < 120; ++i) {
    entries.push_back(
        {"many/f" + std::to_string(i), random.next(static_cast<std::size_t>(i * 37))});
  }
  return plant(root, entries);
}

// The size up to which vadero deflates a file whole, in one call: the files around it, and
// far above it, are deflated in different ways.
constexpr std::size_t kWholeFileSize = 1 << 20;

// Text that compresses, broken by random runs, so that each level makes its own stream.
std::string mixedBytes(std::size_t size, PseudoRandomBytes& random) {
  std::string out;
  for (int line = 0; out.size() < size; ++line) {
    out += "record " + std::to_string(line % 1013) + " of the mixed file\n";
    if (line % 64 == 0) out += random.next(200);
  }
  out.resize(size);
  return out;
}

// Level 0 stores in blocks whose lengths depend on how deflate is fed, the others compress:
// at each, every thread count packs one thread's bytes, and zlib's own inflate reads each
// block back to its file.
TEST(ArchiveThreadsLevelsTest, EveryThreadCountPacksTheSameStreamsAtEveryLevel) {
  const ScratchTree tree;
  PseudoRandomBytes random(29);
  const std::map<std::string, std::string> files = {
      {"empty", ""},
      {"one", "1"},
      {"below", mixedBytes(kWholeFileSize - 1, random)},
      {"at", mixedBytes(kWholeFileSize, random)},
      {"above", mixedBytes(kWholeFileSize + 1, random)},
      {"pieces", mixedBytes(3 * kWholeFileSize + 5, random)},
      {"big", mixedBytes(20 << 20, random)}};
  for (const auto& [name, contents] : files) ASSERT_TRUE(writeFile(tree.target() / name, contents));
  for (const char* word : {"-c0", "-c1", "-c6", "-c9"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> arguments = {word, tree.archive(), tree.target()};
    const Outcome one = packWithThreads(1, arguments, tree.archive());
    ASSERT_TRUE(one.run.exitedWith(0));
    const ArchiveListing listing = readArchive(tree.archive());
    ASSERT_TRUE(listing.ok()) << listing.error;
    ASSERT_EQ(listing.entries.size(), files.size());
    for (const auto& entry : listing.entries) {
      EXPECT_TRUE(entry.contents == files.at(entry.path)) << entry.path;
    }
    for (unsigned threads : threadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(sameAsOneThread(one, packWithThreads(threads, arguments, tree.archive())));
    }
  }
}

struct TreeCase : NamedCase {
  bool posixOnly;  // permissions, an unprivileged user, /proc, FIFOs
  bool asNobody;
  std::function<testing::AssertionResult(const fs::path& root)> make;
  std::vector<std::string> expectedLines;  // what shows the fixture did its part
};

class ArchiveThreadsTest : public testing::TestWithParam<TreeCase> {};

TEST_P(ArchiveThreadsTest, EveryThreadCountPacksWhatOneThreadPacks) {
  const TreeCase& c = GetParam();
  if (c.posixOnly) VADERO_NOT_UNDER_LAUNCHER("permissions, /proc files and FIFOs");
  const ScratchTree tree;
  ASSERT_TRUE(c.make(tree.target()));
  RunOptions options;
  if (c.asNobody) {
    VADERO_NEEDS_ROOT("to run a program as nobody");
    ASSERT_TRUE(setprivAvailable());
    ASSERT_TRUE(tree.scratch().giveToNobody());
    options.asNobody = true;
  }
  for (const char* word : {"-cr", "-crv", "-crs9", "-c1"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> arguments = {word, tree.archive(), tree.target()};
    const Outcome one = packWithThreads(1, arguments, tree.archive(), options);
    ASSERT_TRUE(one.run.ran()) << one.run.error;
    ASSERT_TRUE(one.archive.has_value());
    EXPECT_TRUE(wellFormed(tree.archive()));
    if (std::string(word) == "-cr") {
      for (const std::string& line : c.expectedLines) {
        EXPECT_NE(one.run.out.find(line + "\n"), std::string::npos) << line;
      }
    }
    for (unsigned threads : threadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(
          sameAsOneThread(one, packWithThreads(threads, arguments, tree.archive(), options)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ArchiveThreadsTest,
    testing::Values(TreeCase{{"MixedSizes"}, false, false, plantMixedFiles, {}},
                    // Entries left out while files around them are being compressed, and skipped
                    // ones between them: every message must come where one thread prints it.
                    TreeCase{{"LeftOutAndSkipped"},
                             true,
                             true,
                             [](const fs::path& root) {
                               auto made = plantMixedFiles(root);
                               if (made)
                                 made = plant(root, {{"many/secret", "not for nobody"},
                                                     {"locked/", ""},
                                                     {"locked/inside", "unseen"}});
                               if (made) made = changeMode(root / "many" / "secret", 0000);
                               if (made) made = changeMode(root / "locked", 0000);
                               if (made)
                                 made = makeSymlink("no-such-file", root / "many" / "dangling");
                               // Opens, then fails at the first read.
                               if (made)
                                 made = makeSymlink("/proc/self/mem", root / "many" / "memory");
                               // Listed at 0 bytes, longer when read: packed at its listed size.
                               if (made)
                                 made = makeSymlink("/proc/self/stat", root / "many" / "stat");
                               if (made) made = makeSymlink("..", root / "many" / "cycle");
                               if (made) {
                                 made = systemCall(
                                     mkfifo((root / "many" / "fifo").c_str(), 0644) == 0, "mkfifo");
                               }
                               return made;
                             },
                             {"Error: Cannot read file secret: Permission denied.",
                              "Error: Cannot read directory locked: Permission denied.",
                              "Error: Cannot read file dangling: No such file or directory.",
                              "Error: Cannot read file memory: Input/output error.",
                              "Error: File changed while being read: stat.",
                              "Warning: Skipped cycle: link cycle.",
                              "Warning: Skipped fifo: not a regular file."}},
                    // Files left out only once a worker looks at them, among files being
                    // compressed, in directories of their own and beside others: their records
                    // go, and their directories count them no more.
                    TreeCase{{"LeftOutOnceExamined"},
                             true,
                             false,
                             [](const fs::path& root) {
                               auto made = plantMixedFiles(root);
                               if (made) made = plant(root, {{"alone/", ""}});
                               if (made) made = makeSparseFile(root / "alone" / "huge", fourGiB);
                               if (made) made = makeSparseFile(root / "many" / "huge", fourGiB);
                               if (made) {
                                 made = systemCall(
                                     mkfifo((root / "alone" / "fifo").c_str(), 0644) == 0,
                                     "mkfifo");
                               }
                               if (made) made = makeSymlink("../many", root / "alone" / "many");
                               return made;
                             },
                             {"Error: File too large for the archive: huge.",
                              "Warning: Skipped fifo: not a regular file."}}),
    caseName);

// ---- blocks ready before their turn ---------------------------------------------------------

// Big files that do not compress, and many of 100 kB: a big file is done before the one ahead
// of it and waits on disk, and the blocks behind them outgrow what may wait in memory.
testing::AssertionResult plantBigAndMany(const fs::path& root) {
  PseudoRandomBytes random(23);
  std::vector<Planted> entries = {{"slow.bin", random.next(3'000'000)},
                                  {"big.bin", random.next(2'500'000)},
                                  {"huge.bin", random.next(5'000'000)},
                                  {"many/", ""}};
  for (int i = 0; i < 40; ++i) {
    entries.push_back({"many/f" + std::to_string(i), random.next(100'000)});
  }
  return plant(root, entries);
}

struct WaitingCase : NamedCase {
  std::vector<std::string> seams;  // preloaded_seams.c's settings
  bool withoutUnnamedFiles;        // then there is no scratch space, and workers wait
  std::string expectedLine;        // what shows the fixture did its part
  int status;
};

class ArchiveThreadsWaitingTest : public testing::TestWithParam<WaitingCase> {};

TEST_P(ArchiveThreadsWaitingTest, BlocksWaitingOnDiskOrInMemoryReachTheArchiveInOrder) {
  const WaitingCase& c = GetParam();
  VADERO_NOT_UNDER_LAUNCHER("preloaded seams and seccomp filters");
  const ScratchTree tree;
  const auto packWith = [&](unsigned threads) {
    // Planted anew for each run, as a seam may change a file.
    std::error_code ignored;
    fs::remove_all(tree.target() / "many", ignored);
    EXPECT_TRUE(plantBigAndMany(tree.target()));
    std::vector<std::string> command;
    if (c.withoutUnnamedFiles) command.push_back(VADERO_WITHOUT_UNNAMED_FILES);
    for (const std::string& word :
         preloadedVadero(c.seams, {"-crv", tree.archive(), tree.target()})) {
      command.push_back(word);
    }
    return runWithThreads(command, threads, tree.archive());
  };
  const Outcome one = packWith(1);
  ASSERT_TRUE(one.run.exitedWith(c.status)) << one.run.describe() << one.run.err;
  EXPECT_NE(one.run.out.find(c.expectedLine + "\n"), std::string::npos) << one.run.out;
  EXPECT_TRUE(wellFormed(tree.archive()));
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_TRUE(sameAsOneThread(one, packWith(threads)));
    EXPECT_EQ(namesIn(tree.root()), (std::vector<std::string>{"archive.pak", "target"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ArchiveThreadsWaitingTest,
    testing::Values(WaitingCase{{"OnDisk"}, {}, false, "FILE : huge.bin : (5000000 bytes)", 0},
                    // The part of it already waiting on disk is dropped with it.
                    WaitingCase{{"ABigFileFailsPartWay"},
                                {"VADERO_READ_FAILS_PAST=4000000"},
                                false,
                                "Error: Cannot read file huge.bin: Input/output error.",
                                1},
                    WaitingCase{
                        {"WithoutScratchSpace"}, {}, true, "FILE : huge.bin : (5000000 bytes)", 0},
                    // Looked at, then resized before any of its pieces is read: it is packed at
                    // the size it was looked at, the bytes past it left out, the missing ones
                    // zero bytes, and said to have changed once.
                    WaitingCase{{"ABigFileGrewBeforeItsPiecesAreRead"},
                                {"VADERO_RESIZE_NAME=huge.bin", "VADERO_RESIZE_TO=6000000"},
                                false,
                                "Error: File changed while being read: huge.bin.",
                                1},
                    WaitingCase{{"ABigFileShrankBeforeItsPiecesAreRead"},
                                {"VADERO_RESIZE_NAME=huge.bin", "VADERO_RESIZE_TO=2200000"},
                                false,
                                "Error: File changed while being read: huge.bin.",
                                1}),
    caseName);

// ---- a small file system ------------------------------------------------------------------

// Text that compresses slowly at level 9 among files that do not compress, in one directory,
// whose listing mixes them: workers run ahead of the slow files, and their blocks wait on disk.
testing::AssertionResult plantSlowAndFast(const fs::path& root, std::size_t randomFiles,
                                          std::size_t randomSize) {
  PseudoRandomBytes random(31);
  std::vector<Planted> entries;
  for (std::size_t i = 0; i < randomFiles; ++i) {
    entries.push_back({"r" + std::to_string(i), random.next(randomSize)});
  }
  auto made = plant(root, entries);
  for (int i = 0; made && i < 20; ++i) {
    made = writeCompressibleText(root / ("text" + std::to_string(i)), 2'500'000);
  }
  return made;
}

struct SmallFileSystemCase : NamedCase {
  std::function<testing::AssertionResult(const fs::path& root)> make;
  int status;
};

class ArchiveThreadsSmallFileSystemTest : public testing::TestWithParam<SmallFileSystemCase> {};

// The archive is written to a 64 MiB tmpfs, mounted in a mount namespace of vadero's own: its
// scratch files fill the same file system. What vadero leaves there is copied out once it
// ends, as the tmpfs goes with the namespace; anything else left there fails the run.
TEST_P(ArchiveThreadsSmallFileSystemTest, FillsTheDiskWhereOneThreadDoes) {
  const SmallFileSystemCase& c = GetParam();
  VADERO_NOT_UNDER_LAUNCHER("mount namespaces and tmpfs");
  VADERO_NEEDS_MOUNT_NAMESPACE();
  const ScratchTree tree;
  ASSERT_TRUE(c.make(tree.target()));
  const fs::path small = tree.root() / "small";
  ASSERT_TRUE(fs::create_directory(small));
  const std::string script =
      "mount -t tmpfs -o size=64m vadero-test \"$0\" || exit 125\n"
      "archive=$0/archive.pak copy=$1; shift\n"
      "\"$@\"; status=$?\n"
      "if [ -e \"$archive\" ]; then cp \"$archive\" \"$copy\" || exit 126; fi\n"
      "left=$(ls -A \"$0\" | grep -vx archive.pak)\n"
      "if [ -n \"$left\" ]; then echo \"left on the tmpfs: $left\" >&2; exit 124; fi\n"
      "exit $status\n";
  const auto packWith = [&](unsigned threads) {
    std::vector<std::string> command = {"unshare", "--mount",      "--propagation",
                                        "private", "sh",           "-c",
                                        script,    small.native(), tree.archive().native()};
    for (const std::string& word : vaderoCommand()) command.push_back(word);
    for (const std::string& word :
         {std::string("-cr9"), (small / "archive.pak").native(), tree.target().native()}) {
      command.push_back(word);
    }
    return runWithThreads(command, threads, tree.archive());
  };
  const Outcome one = packWith(1);
  ASSERT_TRUE(one.run.exitedWith(c.status)) << one.run.describe() << one.run.err;
  if (c.status == 0) {
    ASSERT_TRUE(one.archive.has_value());
    EXPECT_TRUE(wellFormed(tree.archive()));
  } else {
    EXPECT_TRUE(one.run.out.ends_with("Error: Cannot write archive " +
                                      (small / "archive.pak").native() +
                                      ": No space left on device.\n"))
        << one.run.out.substr(one.run.out.size() - std::min<std::size_t>(one.run.out.size(), 500));
  }
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_TRUE(sameAsOneThread(one, packWith(threads)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ArchiveThreadsSmallFileSystemTest,
    testing::Values(
        // 80 MB that does not compress: the disk fills, with blocks of later files waiting.
        SmallFileSystemCase{
            {"TheArchiveOutgrowsIt"},
            [](const fs::path& root) { return plantSlowAndFast(root, 200, 400'000); },
            1},
        // Jobs of many small files, which wait in the parking lot.
        SmallFileSystemCase{
            {"SmallFilesOutgrowIt"},
            [](const fs::path& root) { return plantSlowAndFast(root, 2'400, 30'000); },
            1},
        // 36 MB that does not compress: blocks wait on disk, and the archive fits.
        SmallFileSystemCase{
            {"TheArchiveFits"},
            [](const fs::path& root) { return plantSlowAndFast(root, 90, 400'000); },
            0}),
    caseName);

// ---- faults --------------------------------------------------------------------------------

// A file size limit stops the run at the same file with the same message, whatever the number
// of threads, and leaves the old archive as it was.
TEST(ArchiveThreadsFaultTest, AFailedWriteEndsTheRunAsWithOneThread) {
  VADERO_NOT_UNDER_LAUNCHER("file size limits are POSIX resource limits");
  const ScratchTree tree;
  ASSERT_TRUE(plantMixedFiles(tree.target()));
  const std::vector<std::string> arguments = {"-crf", tree.archive(), tree.target()};
  const Outcome full = packWithThreads(1, arguments, tree.archive());
  ASSERT_TRUE(full.run.exitedWith(0));
  ASSERT_TRUE(full.archive.has_value());
  const rlim_t size = full.archive->size();

  struct Limit {
    const char* where;
    rlim_t bytes;
  };
  for (const Limit limit :
       {Limit{"in the header", 1}, Limit{"in a big file", 1'000'000},
        Limit{"among the small files", size - 150'000}, Limit{"in the table", size - 1}}) {
    SCOPED_TRACE(limit.where);
    auto runUnderLimit = [&](unsigned threads) {
      EXPECT_TRUE(writeFile(tree.archive(), "the old archive"));
      Outcome outcome{pack(arguments, withThreads(threads, {.fileSizeLimit = limit.bytes})),
                      readFile(tree.archive())};
      return outcome;
    };
    const Outcome one = runUnderLimit(1);
    ASSERT_TRUE(one.run.exitedWith(1));
    ASSERT_TRUE(one.run.out.ends_with("Error: Cannot write archive " + tree.archive().native() +
                                      ": File too large.\n"))
        << one.run.out;
    EXPECT_EQ(one.archive, "the old archive");
    for (unsigned threads : {8u, 64u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(sameAsOneThread(one, runUnderLimit(threads)));
      EXPECT_EQ(namesIn(tree.root()), (std::vector<std::string>{"archive.pak", "target"}));
    }
  }
}

struct SignalCase : NamedCase {
  int signal;
};

// Big files that do not compress keep every thread busy long enough to be interrupted.
class ArchiveThreadsInterruptTest : public testing::TestWithParam<SignalCase> {};

TEST_P(ArchiveThreadsInterruptTest, EndsByTheSignalAndLeavesNoTemporaryFile) {
  VADERO_NOT_UNDER_LAUNCHER("POSIX signals");
  const int signal = GetParam().signal;
  const ScratchTree tree;
  PseudoRandomBytes random(5);
  std::vector<Planted> entries;
  for (int i = 0; i < 12; ++i) entries.push_back({"big" + std::to_string(i), random.next(8 << 20)});
  for (int i = 0; i < 50; ++i) entries.push_back({"small" + std::to_string(i), "small"});
  ASSERT_TRUE(plant(tree.target(), entries));
  ASSERT_TRUE(writeFile(tree.archive(), "the old archive"));
  const Snapshot before = backdatedSnapshot(tree.root(), DirectoryTimes::ignored);

  RunningProcess running = startVadero({"-cf9", tree.archive(), tree.target()}, withThreads(8));
  // The archive is written to a file without a name where the file system
  // allows it, else to a hidden one beside the archive.
  const auto writing = [&] {
    for (const std::string& name : temporaryFilesFor(tree.root(), "archive.pak")) {
      std::error_code error;
      if (fs::file_size(tree.root() / name, error) > 0 && !error) return true;
    }
    return unnamedFileSize(running.pid(), tree.root()).value_or(0) > 0;
  };
  ASSERT_TRUE(running.waitUntil(writing, 120s));
  ASSERT_TRUE(running.sendSignal(signal));
  const ProcessResult result = running.wait();

  EXPECT_TRUE(result.killedBy(signal));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(unchanged(before, takeSnapshot(tree.root(), DirectoryTimes::ignored)));
}

INSTANTIATE_TEST_SUITE_P(Signals, ArchiveThreadsInterruptTest,
                         testing::Values(SignalCase{{"SIGINT"}, SIGINT},
                                         SignalCase{{"SIGTERM"}, SIGTERM},
                                         SignalCase{{"SIGHUP"}, SIGHUP},
                                         SignalCase{{"SIGPIPE"}, SIGPIPE}),
                         caseName);

// With a file at every one of 5,000 levels, 64 threads still pack under 1,024 open files:
// neither the depth nor the number of threads makes the descriptors grow past a small
// multiple of the threads.
TEST(ArchiveThreadsDeepTreeTest, SixtyFourThreadsPackFiveThousandLevelsUnder1024OpenFiles) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits, and paths far beyond PATH_MAX");
  constexpr std::size_t depth = 5000;
  const ScratchTree tree;
  ASSERT_TRUE(makeNestedDirs(tree.target(), depth, "d"));
  // One file per level, written through a descriptor per level: paths this long cannot be
  // named whole.
  int directory = open(tree.target().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  for (std::size_t level = 0; level <= depth; ++level) {
    const int file = openat(directory, "file", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << "level " << level;
    const std::string contents = "level " + std::to_string(level);
    ASSERT_EQ(write(file, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(file);
    if (level == depth) break;
    const int next = openat(directory, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(directory);
    directory = next;
    ASSERT_GE(directory, 0) << "level " << level;
  }
  close(directory);

  const std::vector<std::string> arguments = {"-cr", tree.archive(), tree.target()};
  const RunOptions limits{.openFilesLimit = 1024, .stackLimit = 8 << 20};
  const Outcome one = packWithThreads(1, arguments, tree.archive(), limits);
  ASSERT_TRUE(one.run.exitedWith(0)) << one.run.out.substr(0, 2000);
  const ArchiveListing listing = readArchive(tree.archive());
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_EQ(listing.entries.size(), 2 * depth + 1);
  EXPECT_TRUE(sameAsOneThread(one, packWithThreads(64, arguments, tree.archive(), limits)));
}

// ---- tight limits --------------------------------------------------------------------------

// Built with the sanitizers, whose runtime reserves terabytes of address space for its shadow
// memory, vadero cannot run under an address-space limit at all.
constexpr bool kSanitized =
#ifdef VADERO_SANITIZED
    true;
#else
    false;
#endif

// A few MiB, so that memory matters while the runs stay short: small files that travel many
// to a job, one past the work buffer that does not compress (it waits on disk, or its worker
// waits for its turn) and a long compressible one.
testing::AssertionResult plantFewMebibytes(const fs::path& root) {
  PseudoRandomBytes random(31);
  std::vector<Planted> entries = {{"incompressible.bin", random.next(1'500'000)},
                                  {"text.txt", std::string(2'000'000, 't')},
                                  {"small/", ""}};
  for (int i = 0; i < 40; ++i) {
    entries.push_back(
        {"small/f" + std::to_string(i), random.next(static_cast<std::size_t>(i) * 1'500)});
  }
  return plant(root, entries);
}

// Under the same address-space limit, from one where even one thread may find too little to
// one where all fit, the outcome is one thread's: the threads that cannot have what they need
// are not started.
TEST(ArchiveThreadsAddressSpaceTest, EveryThreadCountPacksWhatOneThreadPacksUnderTheSameLimit) {
  VADERO_NOT_UNDER_LAUNCHER("address-space limits are POSIX resource limits");
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime cannot run under an address-space limit";
  const ScratchTree tree;
  ASSERT_TRUE(plantFewMebibytes(tree.target()));
  const std::vector<std::string> arguments = {"-cr", tree.archive(), tree.target()};
  for (const rlim_t mebibytes : {40, 48, 64, 80, 128, 150, 300, 450, 600, 1024}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
    const RunOptions limit{.addressSpaceLimit = mebibytes << 20};
    const Outcome one = packWithThreads(1, arguments, tree.archive(), limit);
    ASSERT_TRUE(one.run.ran()) << one.run.error;
    if (mebibytes >= 128) {
      ASSERT_TRUE(one.run.exitedWith(0)) << one.run.out;
      EXPECT_TRUE(wellFormed(tree.archive()));
    }
    for (const unsigned threads : {8u, 15u, 64u, 0u}) {  // 0: one per processor
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(sameAsOneThread(one, packWithThreads(threads, arguments, tree.archive(), limit)));
    }
  }
}

// 300 levels, each with a file: plain, or each entered through a link, where the walk holds
// the directories it came from open to find its way back.
testing::AssertionResult plantPlainLevels(const ScratchTree& tree) {
  fs::path directory = tree.target();
  testing::AssertionResult made = testing::AssertionSuccess();
  for (int level = 0; made && level < 300; ++level) {
    made = writeFile(directory / "f", std::to_string(level));
    directory /= "d";
    if (made) made = makeDirectory(directory);
  }
  return made;
}

testing::AssertionResult plantLinkedLevels(const ScratchTree& tree) {
  return makeLinkedChain(tree.root() / "store", 300, tree.target() / "n");
}

struct DeepCase : NamedCase {
  std::function<testing::AssertionResult(const ScratchTree&)> make;
};

class ArchiveThreadsOpenFilesTest : public testing::TestWithParam<DeepCase> {};

// Under a limit on open files that one thread packs within, the descriptors left may not serve
// a second thread: then the run packs with one.
TEST_P(ArchiveThreadsOpenFilesTest, EveryThreadCountPacksWhatOneThreadPacksUnderTheSameLimit) {
  VADERO_NOT_UNDER_LAUNCHER("resource limits and symbolic links");
  const ScratchTree tree;
  ASSERT_TRUE(GetParam().make(tree));
  const std::vector<std::string> arguments = {"-cr", tree.archive(), tree.target()};
  // From limits so tight that even one thread runs short part of the way down.
  for (const rlim_t openFiles : {12, 13, 14, 16, 24, 32, 64}) {
    SCOPED_TRACE("open files limit " + std::to_string(openFiles));
    const RunOptions limit{.openFilesLimit = openFiles};
    const Outcome one = packWithThreads(1, arguments, tree.archive(), limit);
    ASSERT_TRUE(one.run.ran()) << one.run.error;
    if (openFiles >= 16) {
      ASSERT_TRUE(one.run.exitedWith(0)) << one.run.describe() << one.run.out.substr(0, 2000);
      EXPECT_TRUE(wellFormed(tree.archive()));
    }
    for (const unsigned threads : {2u, 8u, 64u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      EXPECT_TRUE(sameAsOneThread(one, packWithThreads(threads, arguments, tree.archive(), limit)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, ArchiveThreadsOpenFilesTest,
                         testing::Values(DeepCase{{"ThreeHundredLevelsThroughLinks"},
                                                  plantLinkedLevels},
                                         DeepCase{{"ThreeHundredPlainLevels"}, plantPlainLevels}),
                         caseName);

}  // namespace
}  // namespace vadero::test::e2e
