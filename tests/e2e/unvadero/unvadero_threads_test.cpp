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

// Extraction into a 24 MiB tmpfs, mounted in a mount namespace of unvadero's own, which 40 MB
// of files that do not compress overfill: the disk fills at the same file, with the same
// lines, and what is left there is copied out once unvadero ends.
TEST(UnvaderoThreadsFullDiskTest, FillsTheDiskWhereOneThreadDoes) {
  VADERO_NOT_UNDER_LAUNCHER("mount namespaces and tmpfs");
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  for (std::uint32_t i = 0; i < 40; ++i) {
    archive.file("f" + std::to_string(i), incompressible((i % 3 + 1) * 500'000, i));
  }
  ASSERT_TRUE(scratch.write(archive.bytes(40)));
  const fs::path small = scratch.root() / "small";
  ASSERT_TRUE(makeDirectory(small));
  const std::string script =
      "mount -t tmpfs -o size=24m vadero-test \"$0\" || exit 125\n"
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
    for (const char* word : {"-d", "", "archive.pak"}) command.push_back(word);
    command[command.size() - 2] = (small / "out").native();
    Outcome outcome{runProcess(command, {.workingDirectory = scratch.root(),
                                         .environment = {{"VADERO_THREADS", threads}},
                                         .timeout = runGuard}),
                    {}};
    if (fs::exists(scratch.out())) outcome.tree = treeAt(scratch.out());
    return outcome;
  };
  const Outcome one = runWith("1");
  // Root and mount namespaces are what this needs: a machine without them fails here.
  ASSERT_TRUE(one.run.exitedWith(1)) << one.run.describe() << one.run.err;
  EXPECT_NE(one.run.err.find(": No space left on device.\n"), std::string::npos) << one.run.err;
  EXPECT_GT(one.tree.size(), 10u);
  for (const std::string& threads : threadCounts) {
    SCOPED_TRACE(threads + " threads");
    EXPECT_TRUE(sameAsOneThread(one, runWith(threads)));
  }
}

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
