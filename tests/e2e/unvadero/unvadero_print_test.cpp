// -p: the contents of the files named, or of all, on standard output one after another in
// table order, byte for byte, with nothing made on disk; entries checked as extraction checks
// them; a broken block that stops the run; and a standard output that goes away.

#include "tests/support/e2e.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::string_literals;

// Contents that a text mode would change: line ends, a NUL byte, a Ctrl-Z, bytes above 0x7F.
const std::string kBinary = "A\r\n\0\x1a\xff\n"s;

struct PrintCase : NamedCase {
  std::vector<std::string> paths;
  int status;
  std::string out;  // exactly
  std::string err;  // exactly
};

class UnvaderoPrintTest : public testing::TestWithParam<PrintCase> {};

TEST_P(UnvaderoPrintTest, WritesWhatIsNamedInTableOrderAndMakesNothing) {
  const PrintCase& c = GetParam();
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("a", kBinary);
  archive.directory("d", 3);
  archive.file("b", "D/B");
  archive.directory("e", 1);
  archive.file("f", "D/E/F");
  archive.file("empty", "");
  archive.directory("g", 1);
  archive.file("b", "G/B");
  ASSERT_TRUE(scratch.write(archive.bytes(3)));
  const Snapshot before = backdatedSnapshot(scratch.root());

  std::vector<std::string> arguments = {"-p", "archive.pak"};
  arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
  const ProcessResult run = unpack(arguments, {.workingDirectory = scratch.root()});

  EXPECT_TRUE(endedWith(run, c.status, c.out, c.err));
  EXPECT_TRUE(unchanged(before, takeSnapshot(scratch.root())));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnvaderoPrintTest,
    testing::Values(
        PrintCase{{"EveryFileWithoutAPath"}, {}, 0, kBinary + "D/BD/E/FG/B", ""},
        PrintCase{{"AFile"}, {"d/b"}, 0, "D/B", ""},
        PrintCase{{"AFileOfBytesAsTheyAre"}, {"a"}, 0, kBinary, ""},
        PrintCase{{"AnEmptyFile"}, {"d/empty"}, 0, "", ""},
        PrintCase{{"ADirectory"}, {"d"}, 0, "D/BD/E/F", ""},
        PrintCase{{"ADirectoryAsListed"}, {"d/e/"}, 0, "D/E/F", ""},
        // In table order, whatever the order given; a file named twice comes once.
        PrintCase{{"SeveralPaths"}, {"g", "d/e/f", "a", "g/b"}, 0, kBinary + "D/E/FG/B", ""},
        PrintCase{{"APathThatNamesNothing"},
                  {"nope", "d/b", "a/b"},
                  1,
                  "D/B",
                  "Error: nope: not in the archive.\nError: a/b: not in the archive.\n"}),
    caseName);

// Names extraction refuses are refused with the same messages, and the run goes on.
TEST(UnvaderoPrintRefusalTest, RefusesWhatExtractionRefusesAndWritesTheRest) {
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("..", "up");
  archive.directory(".", 1);
  archive.file("in", "inside a refused directory");
  archive.file("dup", "first");
  archive.file("dup", "second");
  archive.file("ok", "sound");
  ASSERT_TRUE(scratch.write(archive.bytes(5)));

  EXPECT_TRUE(endedWith(unpack({"-p", "archive.pak"}, {.workingDirectory = scratch.root()}), 1,
                        "firstsound",
                        "Error: ..: refused: the name is \"..\".\n"
                        "Error: ./: refused: the name is \".\".\n"
                        "Error: dup: refused: its directory already holds an entry of that "
                        "name.\n"));
}

struct BrokenCase : NamedCase {
  HandMadeArchive before;  // the entries before "after", a sound file never written
  std::uint32_t rootCount;
  std::string out;
  std::string err;
};

std::vector<BrokenCase> brokenCases() {
  // Longer than one piece inflated at a time, so the broken file is written in several.
  const std::string big = PseudoRandomBytes(7).next(300 * 1024);
  std::string badAdler = blockOf(big);
  badAdler.back() = static_cast<char>(badAdler.back() ^ 0x40);
  HandMadeArchive sharing;
  const std::string shared = blockOf("shared");
  const std::uint64_t offset = sharing.addBlock(shared);
  sharing.record(fileRecord("first", offset, shared.size()))
      .record(fileRecord("second", offset, shared.size()));
  return {
      {{"AStreamFoundBrokenAtItsEnd"},
       HandMadeArchive().file("first", "FIRST").fileOfBlock("broken", badAdler),
       2,
       "FIRST" + big,
       "Error: broken: the stream is broken: incorrect data check.\n"},
      {{"MoreBytesThanTheSizePrefix"},
       HandMadeArchive()
           .file("first", "FIRST")
           .fileOfBlock("bomb", littleEndian32(10) + compressed(std::string(1 << 20, '\0'), 9)),
       2,
       "FIRST",
       "Error: bomb: it inflates to more than its size 10.\n"},
      {{"ABlockSharedWithAnEarlierFile"},
       sharing,
       2,
       "shared",
       "Error: second: the block overlaps another entry's block.\n"},
  };
}

class UnvaderoPrintBrokenTest : public testing::TestWithParam<BrokenCase> {};

// What was written stays written; nothing after the broken file is, not even the table's
// problems or a PATH that names nothing.
TEST_P(UnvaderoPrintBrokenTest, StopsTheRunAtTheBrokenFile) {
  const BrokenCase& c = GetParam();
  const ExtractionScratch scratch;
  HandMadeArchive archive = c.before;
  archive.file("after", "AFTER");
  ASSERT_TRUE(scratch.write(archive.bytes(c.rootCount + 1) + "trailing"));

  const ProcessResult run =
      unpack({"-p", "archive.pak", "nope", "first", "broken", "bomb", "second", "after"},
             {.workingDirectory = scratch.root()});
  EXPECT_TRUE(endedWith(run, 1, c.out, c.err));
}

INSTANTIATE_TEST_SUITE_P(Blocks, UnvaderoPrintBrokenTest, testing::ValuesIn(brokenCases()),
                         caseName);

}  // namespace
}  // namespace vadero::test::unvadero_e2e

namespace vadero::test::unvadero_e2e {
namespace {

struct GoneOutputCase : NamedCase {
  // Runs "$@", unvadero's command, with its standard output going somewhere that fails, and
  // puts its status in the file "status".
  const char* script;
  std::vector<int> ignoredSignals;
  std::string out;  // what the script's own standard output gets
  std::string status;
  std::string err;
  // Why the case cannot run under a launcher; nothing when it can.
  const char* notUnderLauncher = nullptr;
};

class UnvaderoPrintGoneOutputTest : public testing::TestWithParam<GoneOutputCase> {};

// A reader that goes away ends the run as it ends `cat`: by SIGPIPE and without a word, or,
// with SIGPIPE ignored, as any output that cannot be written; the rest is not written.
TEST_P(UnvaderoPrintGoneOutputTest, EndsTheRunAsCatDoes) {
  const GoneOutputCase& c = GetParam();
  if (c.notUnderLauncher) VADERO_NOT_UNDER_LAUNCHER(c.notUnderLauncher);
  const ExtractionScratch scratch;
  std::string contents;
  while (contents.size() < (4u << 20))
    contents += "0123456789abcdef";  // far more than a pipe holds
  HandMadeArchive archive;
  archive.file("big", contents);
  ASSERT_TRUE(scratch.write(archive.bytes(1)));

  std::vector<std::string> command = {"/bin/sh", "-c", c.script, "sh"};
  for (const std::string& word : unvaderoCommand()) command.push_back(word);
  command.insert(command.end(), {"-p", "archive.pak"});
  const ProcessResult run = runProcess(command, {.workingDirectory = scratch.root(),
                                                 .ignoredSignals = c.ignoredSignals,
                                                 .timeout = runGuard});

  EXPECT_TRUE(endedWith(run, 0, c.out, c.err));
  EXPECT_EQ(readFile(scratch.root() / "status"), c.status);
}

const char* const kHeadOfTheOutput = "{ \"$@\"; echo $? >status; } | head -c 10";

INSTANTIATE_TEST_SUITE_P(Outputs, UnvaderoPrintGoneOutputTest,
                         testing::Values(GoneOutputCase{{"AReaderGoneSigpipeAtItsDefault"},
                                                        kHeadOfTheOutput,
                                                        {},
                                                        "0123456789",
                                                        "141\n",  // 128 + SIGPIPE
                                                        "",
                                                        "SIGPIPE"},
                                         GoneOutputCase{{"AReaderGoneSigpipeIgnored"},
                                                        kHeadOfTheOutput,
                                                        {SIGPIPE},
                                                        "0123456789",
                                                        "1\n",
                                                        "Error: Cannot write standard output: "s +
                                                            std::strerror(EPIPE) + ".\n",
                                                        "SIGPIPE ignored"},
                                         GoneOutputCase{{"AFullDevice"},
                                                        "\"$@\" >/dev/full; echo $? >status",
                                                        {},
                                                        "",
                                                        "1\n",
                                                        "Error: Cannot write standard output: "s +
                                                            fullDeviceReason() + ".\n"}),
                         caseName);

// Standard output that is a terminal gets the bytes as they are, control bytes and all, like
// any other output: asking for them is asking for them there.
TEST(UnvaderoPrintTerminalTest, WritesTheBytesAsTheyAreToATerminal) {
  VADERO_NEEDS_A_PSEUDO_TERMINAL();
  const ExtractionScratch scratch;
  const std::string raw = "\x1b[2J" + kBinary;
  HandMadeArchive archive;
  archive.file("raw", raw);
  ASSERT_TRUE(scratch.write(archive.bytes(1)));

  const TerminalResult run = runOnTerminal(withArguments(unvaderoCommand(), {"-p", "archive.pak"}),
                                           {.workingDirectory = scratch.root()});

  EXPECT_TRUE(run.exitedWith(0));
  EXPECT_EQ(run.terminal, raw);
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
