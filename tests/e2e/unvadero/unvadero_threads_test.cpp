// Reading on several threads gives what one thread gives: the same lines on standard
// output and standard error, the same exit status and the same files left on disk, for
// sound archives and broken ones, a refused name, a full disk and answers to the question.

#include "tests/support/e2e.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> threadCounts = {"2", "3", "8"};

// Bytes that do not compress, the same for the same seed.
std::string incompressible(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// A tree of big files that do not compress among many small ones, in several directories:
// "big0".."bigN" of `bigSize` bytes at the top, then "dK/fJ" of a few hundred bytes each.
// `between` adds records after the first directory, where they stand in the middle.
HandMadeArchive mixedArchive(std::size_t bigFiles, std::size_t bigSize,
                             const std::function<void(HandMadeArchive&)>& between = {},
                             std::uint32_t betweenCount = 0) {
  HandMadeArchive archive;
  constexpr std::uint32_t kDirectories = 6;
  constexpr std::uint32_t kFilesEach = 40;
  for (std::size_t i = 0; i < bigFiles; ++i) {
    archive.file("big" + std::to_string(i), incompressible(bigSize, static_cast<std::uint32_t>(i)));
  }
  for (std::uint32_t d = 0; d < kDirectories; ++d) {
    archive.directory("d" + std::to_string(d), kFilesEach + (d == 0 ? betweenCount : 0));
    for (std::uint32_t f = 0; f < kFilesEach; ++f) {
      archive.file("f" + std::to_string(f),
                   std::string(f * 7 % 300, static_cast<char>('a' + d)) + std::to_string(f));
      if (d == 0 && f == kFilesEach / 2 && between) between(archive);
    }
  }
  return archive;
}

std::uint32_t rootCountOf(std::size_t bigFiles) { return static_cast<std::uint32_t>(bigFiles) + 6; }

struct ThreadsCase : NamedCase {
  std::function<std::string()> archive;
  std::vector<std::string> arguments;  // before the archive's name
  std::vector<Planted> planted{};      // in "out" before the run
  std::string input{};                 // answers to the question
};

// One run: what it printed, how it ended, and what "out" holds afterwards.
struct Outcome {
  ProcessResult run;
  DiskMap tree;
};

testing::AssertionResult sameAsOneThread(const Outcome& one, const Outcome& many) {
  if (!many.run.ran()) return testing::AssertionFailure() << many.run.error;
  if (many.run.exitCode != one.run.exitCode || many.run.killSignal != one.run.killSignal) {
    return testing::AssertionFailure()
           << "ended " << many.run.describe() << ", one thread " << one.run.describe();
  }
  if (many.run.out != one.run.out) {
    return testing::AssertionFailure() << "printed\n"
                                       << many.run.out << "where one thread printed\n"
                                       << one.run.out;
  }
  if (many.run.err != one.run.err) {
    return testing::AssertionFailure() << "said\n"
                                       << many.run.err << "where one thread said\n"
                                       << one.run.err;
  }
  if (many.tree != one.tree) {
    return testing::AssertionFailure()
           << "left " << many.tree.size() << " entries where one thread left " << one.tree.size();
  }
  return testing::AssertionSuccess();
}

class UnvaderoThreadsTest : public testing::TestWithParam<ThreadsCase> {};

TEST_P(UnvaderoThreadsTest, EveryThreadCountReadsWhatOneThreadReads) {
  const ThreadsCase& c = GetParam();
  const auto runWith = [&](const std::string& threads) {
    const ExtractionScratch scratch;
    EXPECT_TRUE(scratch.write(c.archive()));
    if (!c.planted.empty()) {
      EXPECT_TRUE(scratch.plantOut(c.planted));
    }
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("archive.pak");
    Outcome outcome{unpack(arguments, {.inputBytes = c.input,
                                       .workingDirectory = scratch.root(),
                                       .environment = {{"VADERO_THREADS", threads}},
                                       .timeout = runGuard}),
                    {}};
    if (fs::exists(scratch.out())) outcome.tree = treeAt(scratch.out());
    return outcome;
  };
  const Outcome one = runWith("1");
  ASSERT_TRUE(one.run.ran()) << one.run.error;
  for (const std::string& threads : threadCounts) {
    SCOPED_TRACE(threads + " threads");
    EXPECT_TRUE(sameAsOneThread(one, runWith(threads)));
  }
}

std::string soundArchive() { return mixedArchive(4, 3 << 20).bytes(rootCountOf(4)); }

// A block that does not inflate, one that overlaps another's, one outside the data region, and
// a name no file may take, all in the middle of the first directory.
std::string brokenArchive() {
  const auto broken = [](HandMadeArchive& archive) {
    std::string block = blockOf(incompressible(200'000, 7));
    block[block.size() / 2] ^= 0x55;
    archive.fileOfBlock("broken", block);
    archive.record(fileRecord("overlapping", 20, 100));
    archive.record(fileRecord("outside", 1u << 30, 100));
    archive.file("..", "refused");
  };
  return mixedArchive(3, 1 << 20, broken, 4).bytes(rootCountOf(3));
}

std::vector<Planted> existingFiles() {
  return {{"big1", "old"}, {"d0/", ""}, {"d0/f3", "old"}, {"d2/", ""}, {"d2/f30", "old"}};
}

INSTANTIATE_TEST_SUITE_P(
    Archives, UnvaderoThreadsTest,
    testing::Values(
        ThreadsCase{{"SoundTested"}, soundArchive, {"-t"}},
        ThreadsCase{{"SoundExtracted"}, soundArchive, {"-v", "-d", "out"}},
        ThreadsCase{{"BrokenTested"}, brokenArchive, {"-t"}},
        ThreadsCase{{"BrokenExtracted"}, brokenArchive, {"-v", "-d", "out"}},
        ThreadsCase{
            {"ExistingFilesReplaced"}, soundArchive, {"-v", "-o", "-d", "out"}, existingFiles()},
        ThreadsCase{
            {"AnsweredNoYesNo"}, soundArchive, {"-v", "-d", "out"}, existingFiles(), "n\ny\nn\n"},
        // The answers end at the second question: the run stops there.
        ThreadsCase{
            {"NoAnswerStopsTheRun"}, soundArchive, {"-v", "-d", "out"}, existingFiles(), "y\n"}),
    caseName);

// Blocks of files below and above the size inflated whole (1 MiB), each broken in one way,
// between sound ones: whichever way a block is inflated, the same refusal and reason.
std::string brokenBlocksArchive() {
  HandMadeArchive archive;
  std::uint32_t files = 0;
  for (const std::size_t size : {std::size_t{60'000}, std::size_t{(1 << 20) + 100'000}}) {
    const std::string data = incompressible(size / 2, files) + std::string(size / 2, 'z');
    const std::string stream = compressed(data, 6);
    const std::string prefix = littleEndian32(static_cast<std::uint32_t>(data.size()));
    std::string badAdler = prefix + stream;
    badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
    const std::string tag = std::to_string(size);
    archive.fileOfBlock("sound" + tag, prefix + stream)
        .fileOfBlock("fewer" + tag,
                     littleEndian32(static_cast<std::uint32_t>(data.size() + 1)) + stream)
        .fileOfBlock("more" + tag,
                     littleEndian32(static_cast<std::uint32_t>(data.size() - 1)) + stream)
        .fileOfBlock("early" + tag, prefix + stream + "xyz")
        .fileOfBlock("past" + tag, prefix + stream.substr(0, stream.size() - 2))
        .fileOfBlock("adler" + tag, badAdler);
    files += 6;
  }
  return archive.bytes(files);
}

std::string brokenBlocksErrors() {
  std::string err;
  for (const std::size_t size : {std::size_t{60'000}, std::size_t{(1 << 20) + 100'000}}) {
    const std::string tag = std::to_string(size);
    err += "Error: fewer" + tag + ": it inflates to " + tag + " bytes, not its size " +
           std::to_string(size + 1) + ".\n";
    err += "Error: more" + tag + ": it inflates to more than its size " + std::to_string(size - 1) +
           ".\n";
    err += "Error: early" + tag + ": the stream ends 3 bytes before the block does.\n";
    err += "Error: past" + tag + ": the stream is cut short at the end of the block.\n";
    err += "Error: adler" + tag + ": the stream is broken: incorrect data check.\n";
  }
  return err;
}

TEST(UnvaderoBrokenBlocksTest, EachIsRefusedWithItsReasonOnEveryThreadCount) {
  const std::string archive = brokenBlocksArchive();
  for (const std::string threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads + " threads");
    const ExtractionScratch scratch;
    ASSERT_TRUE(scratch.write(archive));
    const RunOptions options{.workingDirectory = scratch.root(),
                             .environment = {{"VADERO_THREADS", threads}},
                             .timeout = runGuard};
    const ProcessResult tested = unpack({"-t", "archive.pak"}, options);
    EXPECT_TRUE(tested.exitedWith(1));
    EXPECT_EQ(tested.err,
              brokenBlocksErrors() + "Error: archive.pak: not sound: 10 problems found.\n");
    const ProcessResult extracted = unpack({"-d", "out", "archive.pak"}, options);
    EXPECT_TRUE(extracted.exitedWith(1));
    EXPECT_EQ(extracted.err, brokenBlocksErrors());
    EXPECT_EQ(treeAt(scratch.out()).size(), 2u) << "the sound files alone";
  }
}

// Forty files of up to 1.5 MB that do not compress: big blocks, which any free worker takes.
std::string bigFilesArchive() {
  HandMadeArchive archive;
  for (std::uint32_t i = 0; i < 40; ++i) {
    archive.file("f" + std::to_string(i), incompressible((i % 3 + 1) * 500'000, i));
  }
  return archive.bytes(40);
}

// 310 files of 1 to 60 KB that do not compress, in ten directories: small blocks, dealt out
// to the workers in batches, so that the disk fills while the other workers are in theirs.
std::string smallFilesArchive() {
  HandMadeArchive archive;
  for (std::uint32_t d = 0; d < 10; ++d) {
    archive.directory("d" + std::to_string(d), 31);
    for (std::uint32_t f = 0; f < 31; ++f) {
      archive.file("f" + std::to_string(f),
                   incompressible((f * 7919 + d * 131) % 60'000 + 1'000, d * 100 + f));
    }
  }
  return archive.bytes(10);
}

struct FullDiskCase : NamedCase {
  std::function<std::string()> archive;
  std::string size;  // of the tmpfs
  int rounds;        // of each thread count: a race between workers is met in some only
};

class UnvaderoThreadsFullDiskTest : public testing::TestWithParam<FullDiskCase> {};

// Extraction into a tmpfs, mounted in a mount namespace of unvadero's own, which the archive's
// files overfill: the disk fills at the same file, with the same lines, and what is left there
// is copied out once unvadero ends.
TEST_P(UnvaderoThreadsFullDiskTest, FillsTheDiskWhereOneThreadDoes) {
  VADERO_NOT_UNDER_LAUNCHER("mount namespaces and tmpfs");
  VADERO_NEEDS_MOUNT_NAMESPACE();
  const FullDiskCase& c = GetParam();
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(c.archive()));
  const fs::path small = scratch.root() / "small";
  ASSERT_TRUE(makeDirectory(small));
  const std::string script = "mount -t tmpfs -o size=" + c.size +
                             " vadero-test \"$0\" || exit 125\n"
                             "copy=$1; shift\n"
                             "\"$@\"; status=$?\n"
                             "cp -a \"$0/out\" \"$copy\" || exit 126\n"
                             "exit $status\n";
  const auto runWith = [&](const std::string& threads) {
    std::error_code ignored;
    fs::remove_all(scratch.out(), ignored);
    std::vector<std::string> command = {"unshare", "--mount",      "--propagation",
                                        "private", "sh",           "-c",
                                        script,    small.native(), scratch.out().native()};
    for (const std::string& word : unvaderoCommand()) command.push_back(word);
    for (const char* word : {"-v", "-d", "", "archive.pak"}) command.push_back(word);
    command[command.size() - 2] = (small / "out").native();
    Outcome outcome{runProcess(command, {.workingDirectory = scratch.root(),
                                         .environment = {{"VADERO_THREADS", threads}},
                                         .timeout = runGuard}),
                    {}};
    if (fs::exists(scratch.out())) outcome.tree = treeAt(scratch.out());
    return outcome;
  };
  const Outcome one = runWith("1");
  ASSERT_TRUE(one.run.exitedWith(1)) << one.run.describe() << one.run.err;
  EXPECT_NE(one.run.err.find(": No space left on device.\n"), std::string::npos) << one.run.err;
  EXPECT_GT(one.tree.size(), 10u);
  for (const std::string& threads : threadCounts) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(threads + " threads, round " + std::to_string(round));
      ASSERT_TRUE(sameAsOneThread(one, runWith(threads)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, UnvaderoThreadsFullDiskTest,
                         testing::Values(FullDiskCase{{"BigFiles"}, bigFilesArchive, "24m", 2},
                                         FullDiskCase{{"SmallFiles"}, smallFilesArchive, "4m", 12}),
                         caseName);

// The files are written on several threads, not only inflated there, on Windows too: the
// writes of their contents, traced, come from more than one thread (wine runs each Windows
// thread as a thread of its Linux process).
TEST(UnvaderoThreadsWorkersTest, WriteTheFilesOnSeveralThreads) {
  ASSERT_TRUE(straceAvailable());
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  DiskMap expected;
  for (int d = 0; d < 6; ++d) {
    const std::string directory = "d" + std::to_string(d);
    archive.directory(directory, 40);
    expected[directory + "/"] = "";
    for (int f = 0; f < 40; ++f) {
      const std::string contents =
          "CONTENTS-" + directory + "-" + std::to_string(f) + std::string(200, '.');
      archive.file("f" + std::to_string(f), contents);
      expected[directory + "/f" + std::to_string(f)] = contents;
    }
  }
  ASSERT_TRUE(scratch.write(archive.bytes(6)));
  const ScratchDir traces;
  const fs::path trace = traces / "trace";
  std::vector<std::string> command = unvaderoCommand();
  command.insert(command.end(), {"-d", "out", "archive.pak"});

  const ProcessResult run =
      runProcess(underStrace({"-qq", "-e", "trace=write,pwrite64,writev"}, command, trace),
                 {.workingDirectory = scratch.root(),
                  .environment = {{"VADERO_THREADS", "8"}},
                  .timeout = runGuard});

  EXPECT_TRUE(extractedAsExpected(run, scratch, {0, "", "", expected}));
  std::ifstream lines(trace);
  std::set<std::string> writers;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"CONTENTS-") != std::string::npos)
      writers.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_GT(writers.size(), 1u) << "the files' contents were written by one thread";
}

// The size of the biggest file below `directory`, hidden ones included; 0 when there is none.
std::uintmax_t biggestFileBelow(const fs::path& directory) {
  std::uintmax_t biggest = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) biggest = std::max(biggest, it->file_size(error));
  }
  return biggest;
}

// A run killed at once, which no handler sees, leaves nothing of the files its threads were
// making: on Linux they have no name yet, and on Windows each goes with its last handle,
// closed by the system as the process ends.
TEST(UnvaderoThreadsKillTest, LeavesNoneOfTheFilesBeingMade) {
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  for (int i = 0; i < 2; ++i) archive.file("big" + std::to_string(i), std::string(256 << 20, 'z'));
  ASSERT_TRUE(scratch.write(archive.bytes(2)));

  RunningProcess running =
      startUnvadero({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root(),
                                                   .environment = {{"VADERO_THREADS", "4"}},
                                                   .timeout = runGuard});
  // Under a launcher the files being made have hidden names, which the walk below sees.
  const auto beingMade = [&] {
    return launcherInUse() ? biggestFileBelow(scratch.out())
                           : unnamedFileSize(running.pid(), scratch.out()).value_or(0);
  };
  ASSERT_TRUE(running.waitUntil([&] { return beingMade() > (1u << 20); }, 2min));
  ASSERT_TRUE(running.sendSignal(SIGKILL));
  const ProcessResult run = running.wait();

  EXPECT_TRUE(run.killedBy(SIGKILL)) << run.describe();
  // Wine's server closes a dead process's handles a moment after it ends, not at once.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  DiskMap left = treeAt(scratch.out());
  while (!left.empty() && launcherInUse() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    left = treeAt(scratch.out());
  }
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

TEST(UnvaderoThreadsVariableTest, AValueItCannotTakeIsAMisuseBeforeTheArchiveIsOpened) {
  for (const char* value : {"x", "257", "-1", " 4", "2\n"}) {
    SCOPED_TRACE(value);
    for (const char* mode : {"-t", "-l", "-p"}) {
      const std::string shown = value == std::string("2\n") ? "2\\x0A" : value;
      EXPECT_TRUE(endedWith(
          unpack({mode, "no-such.pak"}, {.environment = {{"VADERO_THREADS", value}}}), 2, "",
          "Error: VADERO_THREADS must be a number from 0 to 256, not \"" + shown + "\".\n" +
              unvaderoUsageText()));
    }
  }
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
