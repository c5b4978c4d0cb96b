// The command line as a user meets it: -l on the format's worked example, -t, help,
// version, misuse, and where extraction goes; and the usage text against the manual page.

#include "tests/support/e2e.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::chrono_literals;

// The worked example of the format: a file "a" of 5 bytes, then a directory "d" holding a
// file "b" of 7 bytes.
struct WorkedExample {
  // Entries are added in the order they are to stand in the archive, and the numbers passed along
  // say how many belong to each directory.
  HandMadeArchive archive;
  std::string bytes;
  // The lengths of the compressed streams of "hello" and "seven77". They are measured, as what
  // deflate makes of a text is up to the zlib in use.
  std::size_t za = 0, zb = 0;

  WorkedExample() {
    za = compressed("hello", -1).size();
    zb = compressed("seven77", -1).size();
    archive.file("a", "hello");
    // The 1 claims the next entry, "b", for "d".
    archive.directory("d", 1);
    archive.file("b", "seven77");
    // The root holds two entries, "a" and "d"; "b" is counted in "d" and not here.
    bytes = archive.bytes(2);
  }
};

// Two columns of ten, right-aligned, then two blanks before the name. Even two 20-digit numbers
// need only 43 characters, so the line always fits. The casts match %llu wherever uint64_t is a
// different type.
std::string sizes(std::uint64_t size, std::uint64_t stored) {
  char line[64];
  std::snprintf(line, sizeof line, "%10llu %10llu  ", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(stored));
  return line;
}

TEST(UnvaderoListTest, WorkedExampleIsListedExactly) {
  const ExtractionScratch scratch;
  const WorkedExample example;
  // 20 bytes of header, 4 before each of the two streams, the streams themselves, and 57 for the
  // table: 20 + 8 + 57 = 85. If this fails, the archive is not laid out as the cases below assume.
  ASSERT_EQ(example.bytes.size(), 85 + example.za + example.zb);
  ASSERT_TRUE(scratch.write(example.bytes));

  const ProcessResult run = unpack({"-l", "archive.pak"}, {.workingDirectory = scratch.root()});

  // The stored size counts the 4 bytes before a stream along with it. The totals add up the two
  // files: 5 + 7 = 12, and 4 + za + 4 + zb = 8 + za + zb. A directory has dashes for sizes and a
  // trailing slash, and "b" appears with its whole path.
  EXPECT_TRUE(endedWith(run, 0,
                        sizes(5, 4 + example.za) + "a\n" + "         -          -  d/\n" +
                            sizes(7, 4 + example.zb) + "d/b\n" +
                            sizes(12, 8 + example.za + example.zb) + "2 files, 1 directory\n",
                        ""));
  EXPECT_FALSE(fs::exists(scratch.out()));
}

TEST(UnvaderoListTest, ListingShowsNamesSafelyAndRefusesWhatExtractionWould) {
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("new\nline", "x");
  archive.file("..", "up");
  archive.directory("empty", 0);
  archive.file(
      "csi\xc2\x9b"
      "2J \xe3\x82\xb9",
      "x");                        // CSI as a character, then "ス"
  archive.file("csi\x9b/x", "x");  // CSI as a byte
  ASSERT_TRUE(scratch.write(archive.bytes(5)));
  const ProcessResult run = unpack({"-l", "archive.pak"}, {.workingDirectory = scratch.root()});
  const std::string x = sizes(1, 4 + compressed("x", -1).size());
  EXPECT_TRUE(endedWith(run, 1,
                        x + "new\\x0Aline\n" + "         -          -  empty/\n" + x +
                            "csi\\xC2\\x9B2J \xe3\x82\xb9\n" +
                            sizes(2, 8 + 2 * compressed("x", -1).size()) + "2 files, 1 directory\n",
                        "Error: ..: refused: the name is \"..\".\n"
                        "Error: csi\\x9B/x: refused: the name holds \"/\".\n"));
}

TEST(UnvaderoTestModeTest, SaysWhetherTheArchiveIsSound) {
  const ExtractionScratch scratch;
  const WorkedExample example;
  ASSERT_TRUE(scratch.write(example.bytes));
  EXPECT_TRUE(endedWith(unpack({"-t", "archive.pak"}, {.workingDirectory = scratch.root()}), 0,
                        "archive.pak: sound.\n", ""));

  // The last byte of b's stream changed, and a byte more after the table.
  std::string broken = example.bytes;
  // Past the header come 4 bytes and a's stream, then 4 bytes and b's stream; the -1 steps back
  // onto the last byte of b. A zlib stream ends with its checksum, so the data still inflates in
  // full and only the check at the end fails.
  broken[20 + 4 + example.za + 4 + example.zb - 1] ^= 0x20;
  broken += "!";
  ASSERT_TRUE(scratch.write(broken));
  // Both problems are reported, so the first does not stop the test. The last line is their sum
  // and not a third problem. Nothing goes to standard output, where a sound archive is announced.
  EXPECT_TRUE(endedWith(unpack({"-t", "archive.pak"}, {.workingDirectory = scratch.root()}), 1, "",
                        "Error: d/b: the stream is broken: incorrect data check.\n"
                        "Error: archive.pak: 1 byte after the table.\n"
                        "Error: archive.pak: not sound: 2 problems found.\n"));
  EXPECT_FALSE(fs::exists(scratch.out()));
}

TEST(UnvaderoCommandLineTest, HelpAndVersionGoToStandardOutput) {
  // The cases here compare the program's output with this text. Were it empty, a program that
  // printed nothing would match it.
  ASSERT_TRUE(unvaderoUsageText().starts_with("Usage: unvadero ")) << unvaderoUsageText();
  for (const char* help : {"-h", "--help"}) {
    EXPECT_TRUE(endedWith(unpack({help}), 0, unvaderoUsageText(), "")) << help;
  }
  EXPECT_TRUE(endedWith(unpack({"--version"}), 0, "unvadero " VADERO_VERSION "\n", ""));
}

// The options the manual page describes: the tags of its OPTIONS section, such as
// ".BI \-d \" dir\"" or ".BR \-h \", \" \-\-help".
std::set<std::string> optionsOfTheManualPage() {
  std::ifstream page(VADERO_MAN_DIR "/unvadero.1");
  std::set<std::string> options;
  bool inOptions = false;
  bool tagNext = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH")) inOptions = line == ".SH OPTIONS";
    if (!inOptions) continue;
    if (tagNext) {
      for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) {
        std::string option = "-";
        at += 2;
        if (line.compare(at, 2, "\\-") == 0) option += '-', at += 2;
        while (at < line.size() && (std::islower(static_cast<unsigned char>(line[at])) ||
                                    std::isdigit(static_cast<unsigned char>(line[at])))) {
          option += line[at++];
        }
        options.insert(option);
      }
    }
    tagNext = line == ".TP";
  }
  return options;
}

TEST(UnvaderoCommandLineTest, TheUsageTextListsTheOptionsTheManualPageDescribes) {
  std::set<std::string> listed;
  // Sets leave out order and repetition, so the comparison fails only for an option that one side
  // has and the other lacks.
  for (const UsageOption& option : optionsInUsage(unvaderoUsageText())) listed.insert(option.name);
  const std::set<std::string> described = optionsOfTheManualPage();
  ASSERT_FALSE(described.empty()) << "no options read from " VADERO_MAN_DIR "/unvadero.1";
  EXPECT_EQ(listed, described);
}

// The archive is there and in order, so a complaint can only be about the command line. Misuse
// ends with status 2, where an archive that fails ends with 1.
TEST(UnvaderoCommandLineTest, MisuseGivesTheUsageOnStandardError) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(WorkedExample().bytes));
  // Each complaint is given without "Error: " and the newline, which are added below. Letters may
  // share one dash, as in "-lt", and an option may follow the archive, as in the case of "-d" with
  // nothing after it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "No archive given."},
      {{"-o", "-n", "archive.pak"}, "-o and -n contradict each other."},
      {{"-lt", "archive.pak"}, "-l and -t contradict each other."},
      {{"-l", "archive.pak", "a"}, "-l takes nothing but the archive."},
      {{"-t", "-v", "archive.pak"}, "-t takes nothing but the archive."},
      {{"-p", "-l", "archive.pak"}, "-l and -p contradict each other."},
      {{"-pv", "archive.pak", "a"}, "-p takes nothing but the archive and PATHs."},
      {{"-p", "-d", "out", "archive.pak"}, "-p takes nothing but the archive and PATHs."},
      {{"archive.pak", "-d"}, "Option -d needs a directory."},
      {{"-x", "archive.pak"}, "Unknown option -x."},
      {{"--overwrite", "archive.pak"}, "Unknown option --overwrite."},
      // An option is shown as names are: it cannot retitle the window or end a line.
      {{"--\x1b]0;x\x07", "archive.pak"}, "Unknown option --\\x1B]0;x\\x07."},
      {{"-\x1b", "archive.pak"}, "Unknown option -\\x1B."},
      {{"-v\n", "archive.pak"}, "Unknown option -\\x0A."},
  };
  for (const auto& [arguments, complaint] : cases) {
    const ProcessResult run = unpack(arguments, {.workingDirectory = scratch.root()});
    // The complaint comes first and the whole usage text after it, all on standard error, with
    // standard output left empty.
    EXPECT_TRUE(endedWith(run, 2, "", "Error: " + complaint + "\n" + unvaderoUsageText()))
        << complaint;
  }
  EXPECT_FALSE(fs::exists(scratch.out()));
}

// UTF-8 in an option is shown as it is, a backslash escaped so that it cannot pass for an
// escape.
TEST(UnvaderoCommandLineTest, AnUnknownOptionInUtf8IsShownAsItIs) {
  const ProcessResult run = unpack({"--caf\xc3\xa9\\", "archive.pak"});
  EXPECT_TRUE(
      endedWith(run, 2, "", "Error: Unknown option --caf\xc3\xa9\\x5C.\n" + unvaderoUsageText()));
}

TEST(UnvaderoCommandLineTest, ExtractsIntoTheDirectoryGivenMadeWithItsParents) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(WorkedExample().bytes));
  // A key ending in '/' is a directory and has empty contents; the other keys are files with
  // theirs.
  const DiskMap example = {{"a", "hello"}, {"d/", ""}, {"d/b", "seven77"}};

  // -d DIR with missing parents, given the getopt ways.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-d", "out/one/two", "archive.pak"},
        std::vector<std::string>{"archive.pak", "-dout/glued"}}) {
    // The second form has the option after the archive and its directory joined to it. Both
    // targets lie below "out", so the second run meets a directory the first has already made.
    EXPECT_TRUE(endedWith(unpack(arguments, {.workingDirectory = scratch.root()}), 0, "", ""));
  }
  EXPECT_EQ(treeAt(scratch.out() / "one" / "two"), example);
  EXPECT_EQ(treeAt(scratch.out() / "glued"), example);

  // Without -d, the current directory.
  ASSERT_TRUE(makeDirectory(scratch.out() / "here"));
  // The run starts in out/here, two levels below the scratch root, so "../../archive.pak" leads
  // back to the archive.
  EXPECT_TRUE(endedWith(unpack({"../../archive.pak"}, {.workingDirectory = scratch.out() / "here"}),
                        0, "", ""));
  EXPECT_EQ(treeAt(scratch.out() / "here"), example);
  // Checked last, so that it covers all three extractions.
  EXPECT_TRUE(scratch.outsideUntouched());
}

// A reason as the system gives it: Linux's text for the code, or under a launcher wine's for
// the code Windows gives in its place.
std::string reason(int code, const char* onWine) {
  return launcherInUse() ? std::string(onWine) : std::string(std::strerror(code));
}

TEST(UnvaderoCommandLineTest, AnArchiveOrDirectoryThatCannotBeUsedIsAnError) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(WorkedExample().bytes));
  ASSERT_TRUE(writeFile(scratch.root() / "file", "not a directory"));
  EXPECT_TRUE(
      endedWith(unpack({"-l", "nope.pak"}, {.workingDirectory = scratch.root()}), 1, "",
                "Error: nope.pak: cannot be opened: " + reason(ENOENT, "File not found") + ".\n"));
  EXPECT_TRUE(
      endedWith(unpack({"-t", "outside"}, {.workingDirectory = scratch.root()}), 1, "",
                "Error: outside: cannot be opened: " + reason(EISDIR, "Access denied") + ".\n"));
  EXPECT_TRUE(endedWith(
      unpack({"-d", "file/sub", "archive.pak"}, {.workingDirectory = scratch.root()}), 1, "",
      "Error: file/sub: cannot create or open the directory: " + reason(ENOTDIR, "Path not found") +
          ".\n"));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e

namespace vadero::test::unvadero_e2e {
namespace {

// unvadero's command run through `sh -c SCRIPT`, which ends in `exec "$@"` with redirections.
ProcessResult unpackInShell(const std::string& script, const std::vector<std::string>& arguments,
                            const RunOptions& options) {
  // "sh" becomes $0, and the words added after it become "$@", which the shell passes on without
  // splitting them. The exec in the script puts unvadero in the shell's place, so the status is
  // its own.
  std::vector<std::string> command = {"/bin/sh", "-c", script, "sh"};
  for (const std::string& word : unvaderoCommand()) command.push_back(word);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, options);
}

TEST(UnvaderoStandardStreamsTest, AFailedOutputIsSaidAndAClosedOneTakesNoFile) {
  VADERO_NOT_UNDER_LAUNCHER("needs /dev/full and a POSIX shell");
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("a", "first");
  archive.file("b", "second");
  ASSERT_TRUE(scratch.write(archive.bytes(2)));
  const RunOptions options = {.workingDirectory = scratch.root(), .timeout = runGuard};

  // Every write to /dev/full fails with ENOSPC, so a listing that is lost has to show in the
  // status and the message.
  EXPECT_TRUE(endedWith(
      unpackInShell("exec \"$@\" >/dev/full", {"-l", "archive.pak"}, options), 1, "",
      "Error: Cannot write standard output: " + std::string(std::strerror(ENOSPC)) + ".\n"));
  // With standard output closed, the first file opened would otherwise receive the -v lines.
  EXPECT_TRUE(endedWith(
      unpackInShell("exec \"$@\" >&-", {"-v", "-d", "out", "archive.pak"}, options), 0, "", ""));
  // open hands out the lowest free descriptor, which is 1 once standard output is closed. The
  // exact contents show that no -v line ended up in an extracted file.
  EXPECT_EQ(treeAt(scratch.out()), (DiskMap{{"a", "first"}, {"b", "second"}}));
}

// What may stand at the archive's name instead of a regular file, and the reason given.
struct NotAFileCase : NamedCase {
  std::function<testing::AssertionResult(const ExtractionScratch&)> make;
  std::string reason;
  // Why the case cannot run under a launcher; nothing when it can (wine shows the Windows
  // build a FIFO as a pipe and /dev/null as a character device, which it refuses alike).
  const char* notUnderLauncher = nullptr;
  bool device = false;  // only root may make one
};

// Every mode of a run on the archive's name, each of which must refuse it before reading.
const std::vector<std::vector<std::string>> everyMode = {
    {"-l", "archive.pak"}, {"-t", "archive.pak"}, {"-d", "out", "archive.pak"}};

// Each kind of object is a case of its own, so one that fails does not hide the others.
class UnvaderoArchiveNotAFileTest : public testing::TestWithParam<NotAFileCase> {};

TEST_P(UnvaderoArchiveNotAFileTest, IsRefusedAtOnce) {
  if (GetParam().notUnderLauncher) VADERO_NOT_UNDER_LAUNCHER(GetParam().notUnderLauncher);
  if (GetParam().device) VADERO_NEEDS_ROOT("to make a device");
  const ExtractionScratch scratch;
  ASSERT_TRUE(GetParam().make(scratch));
  for (const std::vector<std::string>& arguments : everyMode) {
    // Opening a FIFO that has no writer would wait for ever; the guard ends such a run.
    const ProcessResult run =
        unpack(arguments, {.workingDirectory = scratch.root(), .timeout = 60s});
    ASSERT_FALSE(run.timedOut) << arguments[0] << ": the run hung, as if it had opened the FIFO";
    EXPECT_TRUE(
        endedWith(run, 1, "", "Error: archive.pak: cannot be opened: " + GetParam().reason + ".\n"))
        << arguments[0];
  }
  EXPECT_FALSE(fs::exists(scratch.out()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnvaderoArchiveNotAFileTest,
    testing::Values(
        NotAFileCase{{"Fifo"},
                     [](const ExtractionScratch& s) { return makeFifo(s.archive()); },
                     "not a regular file"},
        NotAFileCase{{"LinkToAFifo"},
                     [](const ExtractionScratch& s) {
                       auto made = makeFifo(s.outside() / "fifo");
                       return made ? makeSymlink(s.outside() / "fifo", s.archive()) : made;
                     },
                     "not a regular file"},
        NotAFileCase{{"CharacterDevice"},
                     [](const ExtractionScratch& s) { return makeNullDevice(s.archive()); },
                     "not a regular file",
                     nullptr,
                     true},
        NotAFileCase{{"Socket"},
                     [](const ExtractionScratch& s) { return makeSocket(s.archive()); },
                     "not a regular file",
                     "Unix-domain sockets"},
        NotAFileCase{{"Directory"},
                     [](const ExtractionScratch& s) { return makeDirectory(s.archive()); },
                     reason(EISDIR, "Access denied")}),
    caseName);

// Wine shows the Windows build a FIFO as a pipe, which it refuses as it refuses a FIFO.
TEST(UnvaderoArchiveFifoTest, AFifoWithAWriterIsNotRead) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(makeFifo(scratch.archive()));
  // Held open for reading and writing, so that neither end waits: a whole archive waits in
  // the FIFO for whoever reads it.
  const int fifo = open(scratch.archive().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_TRUE(systemCall(fifo >= 0, "cannot open the FIFO"));
  const std::string archive = WorkedExample().bytes;
  const bool written = write(fifo, archive.data(), archive.size()) == ssize_t(archive.size());
  EXPECT_TRUE(systemCall(written, "cannot write into the FIFO"));

  for (const std::vector<std::string>& arguments : everyMode) {
    EXPECT_TRUE(endedWith(unpack(arguments, {.workingDirectory = scratch.root()}), 1, "",
                          "Error: archive.pak: cannot be opened: not a regular file.\n"))
        << arguments[0];
  }
  std::string left(archive.size() + 1, '\0');
  const ssize_t read = ::read(fifo, left.data(), left.size());
  close(fifo);
  EXPECT_EQ(left.substr(0, static_cast<std::size_t>(std::max<ssize_t>(read, 0))), archive)
      << "every byte is still in the FIFO";
  EXPECT_FALSE(fs::exists(scratch.out()));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
