// Archives made to do harm or simply broken: each refused entry is named with its reason,
// the sound ones still come out, nothing lands outside the directory, and the status says
// what happened.

#include "tests/support/deflate_bits.hpp"
#include "tests/support/e2e.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::string_literals;

// One hand-made archive and what a run of `unvadero -d out` on it must give. `expected` holds, in
// order, the exit status, standard output, standard error and the tree on disk.
struct HostileCase : NamedCase {
  std::string archive;
  Extracted expected;
};

// The tree left when every entry but the sound file has been refused, which is the usual outcome
// here and so the default of refusedBeforeOk.
const DiskMap onlyOk = {{"ok", "sound"}};

// The archive's entries, `rootCount` of them at the top, then the sound file "ok": the run
// fails, says `err`, and extracts `tree`.
HostileCase refusedBeforeOk(std::string name, std::uint32_t rootCount, HandMadeArchive archive,
                            std::string err, DiskMap tree = onlyOk) {
  // "ok" goes in after the caller's entries, so that it comes out only if the run carries on past
  // each refusal. It is one more entry at the root, hence rootCount + 1 below; the caller's own
  // `rootCount` must leave it out and must count top-level entries, not those inside directories.
  archive.file("ok", "sound");
  return {
      {std::move(name)}, archive.bytes(rootCount + 1), {1, "", std::move(err), std::move(tree)}};
}

// A file of each block that libdeflate reads and zlib refuses, and what zlib says of each.
struct LenientFiles {
  HandMadeArchive archive;
  // The error lines, one per file and in the order of the files, since standard error is compared
  // as one text.
  std::string refusals;
  // The number of files, all at the root: it serves as the root count and as the number of
  // problems that -t reports.
  std::uint32_t count = 0;
};

LenientFiles lenientFiles() {
  LenientFiles files;
  for (const LenientBlock& lenient : blocksOnlyALenientInflaterReads()) {
    // The count is raised before it is used, so the names run from "lenient1" and `count` ends as
    // the number of files added.
    const std::string name = "lenient" + std::to_string(++files.count);
    files.archive.fileOfBlock(name, lenient.block);
    files.refusals += "Error: " + name + ": the stream is broken: " + lenient.zlibText + ".\n";
  }
  return files;
}

// Entries that are refused while the rest of the archive is extracted.
std::vector<HostileCase> refusedEntries() {
  const LenientFiles lenient = lenientFiles();
  // Both "extra" and "cut" are made from this block. Three bytes appended give a complete stream
  // that ends 3 bytes early; two bytes taken off leave it without its full ending.
  const std::string sound = blockOf("contents");
  const std::string badAdler = blockWithBadAdler("contents");
  const HandMadeArchive sharing = recordsSharingOneBlock();
  // Children of a refused directory are skipped without a line of their own, as "passwd" shows. A
  // nameless entry is shown by its place in its directory, counted from 1: "d/(entry 2)/" follows
  // "kept". Of repeated names the first wins, even between a directory and a file. The NUL name
  // needs the `s` suffix, or the literal would end at "a". The block of "huge" starts at 20 and is
  // 2^64 - 11 long: added in 64 bits the end wraps round to 9, so a plain test of offset plus
  // length against the region's end would let it through.
  return {
      refusedBeforeOk("ADirectoryNamedDotDot", 1,
                      HandMadeArchive().directory("..", 1).file("passwd", "owned"),
                      "Error: ../: refused: the name is \"..\".\n"),
      refusedBeforeOk("AFileNamedDotDot", 1, HandMadeArchive().file("..", "up"),
                      "Error: ..: refused: the name is \"..\".\n"),
      refusedBeforeOk("ADirectoryNamedDot", 1,
                      HandMadeArchive().directory(".", 1).file("f", "here"),
                      "Error: ./: refused: the name is \".\".\n"),
      refusedBeforeOk("NamesHoldingASlash", 2,
                      HandMadeArchive().file("../escape", "out").file("/tmp-escape", "out"),
                      "Error: ../escape: refused: the name holds \"/\".\n"
                      "Error: /tmp-escape: refused: the name holds \"/\".\n"),
      refusedBeforeOk("AnEmptyNameAndANULByte", 2,
                      HandMadeArchive().file("", "nameless").file("a\0b"s, "nul"),
                      "Error: (entry 1): refused: the name is empty.\n"
                      "Error: a\\x00b: refused: the name holds a NUL byte.\n"),
      refusedBeforeOk("EmptyNamedDirectoriesAtAndBelowTheRoot", 2,
                      HandMadeArchive()
                          .directory("", 1)
                          .file("in", "inside")
                          .directory("d", 2)
                          .file("kept", "kept")
                          .directory("", 0),
                      "Error: (entry 1)/: refused: the name is empty.\n"
                      "Error: d/(entry 2)/: refused: the name is empty.\n",
                      {{"d/", ""}, {"d/kept", "kept"}, {"ok", "sound"}}),
      refusedBeforeOk("RepeatedNames", 4,
                      HandMadeArchive()
                          .file("dup", "first")
                          .file("dup", "second")
                          .directory("dd", 1)
                          .file("in", "inside")
                          .file("dd", "a file of the same name"),
                      "Error: dup: refused: its directory already holds an entry of that name.\n"
                      "Error: dd: refused: its directory already holds an entry of that name.\n",
                      {{"dup", "first"}, {"dd/", ""}, {"dd/in", "inside"}, {"ok", "sound"}}),
      refusedBeforeOk("MoreBytesThanTheSizePrefix", 1,
                      HandMadeArchive().fileOfBlock(
                          "bomb", littleEndian32(10) + compressed(std::string(1 << 20, '\0'), 9)),
                      "Error: bomb: it inflates to more than its size 10.\n"),
      refusedBeforeOk("FewerBytesThanTheSizePrefix", 1,
                      HandMadeArchive().fileOfBlock(
                          "short", littleEndian32(1000) + compressed("only ten..", -1)),
                      "Error: short: it inflates to 10 bytes, not its size 1000.\n"),
      refusedBeforeOk("BrokenStreams", 3,
                      HandMadeArchive()
                          .fileOfBlock("adler", badAdler)
                          .fileOfBlock("extra", sound + "xyz")
                          .fileOfBlock("cut", sound.substr(0, sound.size() - 2)),
                      "Error: adler: the stream is broken: incorrect data check.\n"
                      "Error: extra: the stream ends 3 bytes before the block does.\n"
                      "Error: cut: the stream is cut short at the end of the block.\n"),
      refusedBeforeOk("StreamsOnlyALenientInflaterReads", lenient.count, lenient.archive,
                      lenient.refusals),
      refusedBeforeOk("RecordsSharingOneBlock", 4, sharing,
                      "Error: second: the block overlaps another entry's block.\n"
                      "Error: inside: the block overlaps another entry's block.\n",
                      {{"first", "shared"}, {"other", "its own"}, {"ok", "sound"}}),
      refusedBeforeOk("BlocksOutsideTheDataRegion", 3,
                      HandMadeArchive()
                          .record(fileRecord("header", 0, 12))
                          .record(fileRecord("table", 200, 12))
                          .record(fileRecord("huge", 20, ~0ull - 10)),
                      "Error: header: the block lies outside the data region.\n"
                      "Error: table: the block lies outside the data region.\n"
                      "Error: huge: the block lies outside the data region.\n"),
  };
}

// The run fails on the archive as a whole, says why, and extracts `tree`.
Extracted archiveRefused(const std::string& why, DiskMap tree = {}) {
  // A fault of the archive as a whole is reported under the archive's name, where a refused entry
  // is reported under its path. `why` brings its own full stop; the line break is added here.
  return {1, "", "Error: archive.pak: " + why + "\n", std::move(tree)};
}

// Archives whose header or table is broken, and files that are no archive at all.
std::vector<HostileCase> brokenArchives() {
  // header() takes the table offset, and the four bytes after it stand for a root count of 0,
  // which makes the 24 bytes that the second message quotes. The last case is padded to 64 bytes
  // so that it is turned down for its first bytes and not for being too short.
  std::vector<HostileCase> cases = {
      {{"ATableOffsetInsideTheHeader"},
       header(5) + bigEndian32(0),
       archiveRefused("the table offset 5 lies inside the header.")},
      {{"ATableOffsetPastTheEnd"},
       header(1ull << 40) + bigEndian32(0),
       archiveRefused("the table offset 1099511627776 lies past the end of the file (24 bytes).")},
      {{"AFileTooShortForTheHeader"},
       "RAZOZ",
       archiveRefused("too short for an archive (5 bytes).")},
      {{"AnEmptyFile"}, "", archiveRefused("too short for an archive (0 bytes).")},
      {{"AnotherFormat"},
       "PK\3\4" + std::string(60, '\0'),
       archiveRefused("not a RAZOZOZU archive.")},
  };
  {
    // The directory claims 4294967295 children and has one, so 4294967294 are missing. A reader
    // that reserved room for the claimed count would ask for billions of entries before it read
    // the first. The root count of 1 is met, so the directory alone is reported.
    HandMadeArchive a;
    a.directory("d", 0xFFFF'FFFFu);
    a.file("in", "inside");
    cases.push_back({{"AChildCountOfMaxCount"},
                     a.bytes(1),
                     {1,
                      "",
                      "Error: d/: the table ends with 4294967294 of its 4294967295 entries "
                      "missing.\n",
                      {{"d/", ""}, {"d/in", "inside"}}}});
  }
  {
    // One archive serves three cases: bytes() is called again with another root count each time.
    // The order matters, because the record added for the third case would otherwise stand in the
    // table of the first two.
    HandMadeArchive a;
    a.file("ok", "sound");
    cases.push_back({{"ARootCountBeyondTheRecords"},
                     a.bytes(0xFFFF'FFFFu),
                     archiveRefused("the table ends with 4294967294 of its 4294967295 root "
                                    "entries missing.",
                                    onlyOk)});
    // The root count is right here, so the table is complete and "trail" is the 5 bytes left over.
    // "ok" is extracted all the same, but the status is still 1.
    cases.push_back({{"BytesAfterTheTable"},
                     a.bytes(1) + "trail",
                     archiveRefused("5 bytes after the table.", onlyOk)});
    // Taken before the record is added, because the message gives the offset where the unknown
    // record starts.
    const std::uint64_t cutAt = a.nextRecordOffset();
    // A name length of 1, the name "x" and the type 7. The root count of 2 below makes the reader
    // go on to this record after "ok".
    a.record("\1x\7");
    cases.push_back({{"AnUnknownRecordType"},
                     a.bytes(2),
                     archiveRefused("the record at offset " + std::to_string(cutAt) +
                                        " has the unknown type 7.",
                                    onlyOk)});
  }
  {
    HandMadeArchive a;
    a.file("ok", "sound");
    a.file("lost", "after the cut");
    // The start of the last record: the end of the table less that record's size. The offset and
    // length passed as 0 do not matter, since only the size of the record is used.
    const std::uint64_t lostAt = a.nextRecordOffset() - fileRecord("lost", 0, 0).size();
    const std::string whole = a.bytes(2);
    cases.push_back(
        {{"ATableCutShort"},
         whole.substr(0, whole.size() - 5),
         archiveRefused("the table is cut short at offset " + std::to_string(lostAt) + ".",
                        onlyOk)});
    // The same archive cut to 30 bytes, 20 of header and 10 of data. The table offset in the
    // header is unchanged and now points past the end, so nothing can be extracted, not even "ok".
    cases.push_back({{"AnArchiveCutShortInItsData"},
                     whole.substr(0, 30),
                     archiveRefused("the table offset " + std::to_string(a.nextOffset()) +
                                    " lies past the end of the file (30 bytes).")});
    std::string nonzero = whole;
    // The last of bytes 16 to 19. This is the one case here that ends with status 0: the run warns
    // and extracts both files.
    nonzero[19] = 1;
    cases.push_back({{"AHeaderWhoseZeroWordIsNotZero"},
                     nonzero,
                     {0,
                      "",
                      "Warning: archive.pak: bytes 16 to 19 of the header are not zero.\n",
                      {{"ok", "sound"}, {"lost", "after the cut"}}}});
  }
  return cases;
}

// Both lists go into one instantiation, and GoogleTest wants the names within one to be unique, so
// a new case must not reuse a name from either list.
std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases = refusedEntries();
  const std::vector<HostileCase> broken = brokenArchives();
  cases.insert(cases.end(), broken.begin(), broken.end());
  return cases;
}

class UnvaderoHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(UnvaderoHostileTest, RefusesWhatIsUnsafeAndExtractsTheRest) {
  const HostileCase& c = GetParam();
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(c.archive));

  const ProcessResult run =
      unpack({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root()});

  // Status, both output streams and the extracted tree are checked together, so an extra message
  // fails a case just as a missing file does.
  EXPECT_TRUE(extractedAsExpected(run, scratch, c.expected));
}

INSTANTIATE_TEST_SUITE_P(Archives, UnvaderoHostileTest, testing::ValuesIn(hostileCases()),
                         caseName);

}  // namespace
}  // namespace vadero::test::unvadero_e2e

namespace vadero::test::unvadero_e2e {
namespace {

// One archive is used on both systems and only the expectation differs: under a launcher the
// Windows build runs and must refuse each name, while elsewhere each name is an ordinary one and
// its file must come out.
TEST(UnvaderoWindowsNamesTest, NamesWindowsCannotTakeAreRefusedThereOnly) {
  struct Name {
    std::string name;
    std::string refusal;  // on Windows
  };
  // The device names are tried in upper, lower and mixed case, with an extension, and with a space
  // before the extension. The digit may also be a superscript, as UTF-8 ("\xc2\xb9" is ¹) or as
  // the single Latin-1 byte "\xb2" (²).
  const std::vector<Name> names = {
      {"a:b", "the name holds \":\", which Windows forbids"},
      {"what?", "the name holds \"?\", which Windows forbids"},
      {"star*", "the name holds \"*\", which Windows forbids"},
      {"<in>", "the name holds \"<\", which Windows forbids"},
      {"pipe|", "the name holds \"|\", which Windows forbids"},
      {"say \"so\"", "the name holds \"\"\", which Windows forbids"},
      {"back\\slash", "the name holds \"\\\", which Windows forbids"},
      {"tab\tname", "the name holds a control character"},
      {"ends in a dot.", "the name ends in a dot"},
      {"ends in a space ", "the name ends in a space"},
      {"CON", "the name is a device's on Windows"},
      {"nul.txt", "the name is a device's on Windows"},
      {"com7", "the name is a device's on Windows"},
      {"Lpt1.log", "the name is a device's on Windows"},
      {"COM0", "the name is a device's on Windows"},
      {"lpt0.txt", "the name is a device's on Windows"},
      {"COM\xc2\xb9", "the name is a device's on Windows"},
      {"lpt\xc2\xb3.log", "the name is a device's on Windows"},
      {"LPT\xb2", "the name is a device's on Windows"},
      {"CONIN$", "the name is a device's on Windows"},
      {"conout$", "the name is a device's on Windows"},
      {"CLOCK$", "the name is a device's on Windows"},
      {"con .txt", "the name is a device's on Windows"},
  };
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  std::string refusals;
  // Keyed by the raw names, as they stand on disk; the escaped form made below is for messages
  // alone.
  DiskMap everything = {{"ok", "sound"}};
  for (const Name& name : names) {
    archive.file(name.name, "named " + name.name);
    everything[name.name] = "named " + name.name;
    // The name as a message shows it. Of the characters used in the list, the tab and the
    // backslash are the ones expected as escapes; a new name with another control character would
    // need its own case here.
    std::string shown;
    for (const char c : name.name) {
      shown += c == '\t' ? "\\x09" : c == '\\' ? "\\x5C" : std::string(1, c);
    }
    refusals += "Error: " + shown + ": refused: " + name.refusal + ".\n";
  }
  archive.file("ok", "sound");
  ASSERT_TRUE(scratch.write(archive.bytes(names.size() + 1)));

  const ProcessResult run =
      unpack({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root()});

  if (launcherInUse()) {
    EXPECT_TRUE(extractedAsExpected(run, scratch, {1, "", refusals, {{"ok", "sound"}}}));
  } else {
    EXPECT_TRUE(extractedAsExpected(run, scratch, {0, "", "", everything}));
  }
}

// Testing calls no archive sound that a reader built on zlib cannot read.
TEST(UnvaderoLenientStreamsTest, TestingRefusesWhatZlibRefuses) {
  // Not const, because the sound file is added to it. That file adds to the root count below but
  // not to the number of problems, which stays at lenient.count.
  LenientFiles lenient = lenientFiles();
  lenient.archive.file("ok", "sound");
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(lenient.archive.bytes(lenient.count + 1)));

  EXPECT_TRUE(endedWith(unpack({"-t", "archive.pak"}, {.workingDirectory = scratch.root()}), 1, "",
                        lenient.refusals + "Error: archive.pak: not sound: " +
                            std::to_string(lenient.count) + " problems found.\n"));
}

// A table that ends while many directories are still open, each one child short: each is
// said once, innermost first, in every mode, with its whole path, and what came before the
// cut is extracted.
TEST(UnvaderoCutTableTest, EachOpenDirectoryIsSaidOnceInEveryMode) {
  constexpr int kDepth = 6;
  HandMadeArchive archive;
  std::string path, listing, missing;
  DiskMap tree;
  // Each directory claims 2 children and gets one: the next level, or "f" in the innermost. The
  // listing grows at its end, outermost first, while each new error is put in front of the earlier
  // ones, which gives the innermost-first order.
  for (int level = 0; level < kDepth; ++level) {
    archive.directory("level", 2);
    path += "level/";
    listing += "         -          -  " + path + "\n";
    missing = "Error: " + path + ": the table ends with 1 of its 2 entries missing.\n" + missing;
    tree[path] = "";
  }
  archive.file("f", "in the innermost");
  tree[path + "f"] = "in the innermost";
  // "in the innermost" is 16 bytes; its block takes 28, the 4-byte size prefix and 24 bytes of
  // zlib stream.
  listing += "        16         28  " + path + "f\n";
  listing += "        16         28  1 file, 6 directories\n";
  // The root claims 2 entries as well and holds one. It is the last to be left open, so its line
  // follows those of the directories.
  missing += "Error: archive.pak: the table ends with 1 of its 2 root entries missing.\n";
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(archive.bytes(2)));

  EXPECT_TRUE(endedWith(unpack({"-l", "archive.pak"}, {.workingDirectory = scratch.root()}), 1,
                        listing, missing));
  // Seven problems: one for each of the 6 directories and one for the root.
  EXPECT_TRUE(endedWith(unpack({"-t", "archive.pak"}, {.workingDirectory = scratch.root()}), 1, "",
                        missing + "Error: archive.pak: not sound: 7 problems found.\n"));
  EXPECT_TRUE(extractedAsExpected(
      unpack({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root()}), scratch,
      {1, "", missing, tree}));
}

// A deep tree's paths are long: a message shows a path's first 510 and last 511 bytes at
// most, around "…", and a listing shows it whole.
class UnvaderoLongPathTest : public testing::Test {
 protected:
  // 255 control bytes: each one shown as \xNN, four bytes.
  const std::string name = [] {
    std::string bytes;
    // The values run from 1 to 31 and start again, so the name holds neither a NUL nor a "/",
    // either of which would have it refused before its length mattered.
    for (int i = 0; i < 255; ++i) bytes += static_cast<char>(1 + i % 31);
    return bytes;
  }();

  static std::string escapedBytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
      char code[8];
      // Through unsigned char, since a negative char would be widened to an int and print as eight
      // hex digits. The four characters and the final NUL fit the buffer of 8.
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
      text += code;
    }
    return text;
  }

  // `depth` directories of `name`, one in the other; the innermost holds `dotDots`
  // directories named "..".
  std::string archive(int depth, int dotDots) const {
    HandMadeArchive made;
    // Starts at 1 because the innermost directory is made after the loop with its own child count:
    // a depth of 3 with 2 ".." gives the counts 1, 1 and 2. `depth` must be at least 1.
    for (int level = 1; level < depth; ++level) made.directory(name, 1);
    made.directory(name, static_cast<std::uint32_t>(dotDots));
    for (int i = 0; i < dotDots; ++i) made.directory("..", 0);
    return made.bytes(1);
  }

  // The message for one of the ".." directories: 127 escapes (508 bytes) fit the
  // beginning, "/../" and 126 escapes (508 bytes) the end.
  std::string refusal() const {
    // An escape is not split. At the beginning 128 escapes would take 512 bytes, over the 510
    // allowed; at the end "/../" and 127 escapes would take 512, over 511. As all levels share one
    // name, the text is the same at any depth and for each "..".
    return "Error: " + escapedBytes(name.substr(0, 127)) + "\xE2\x80\xA6" +
           escapedBytes(name.substr(255 - 126)) + "/../: refused: the name is \"..\".\n";
  }
};

TEST_F(UnvaderoLongPathTest, MessagesShortenAPathOfMegabytesToAKibibyte) {
  VADERO_NOT_UNDER_LAUNCHER("paths far beyond MAX_PATH");
  // Each path of a ".." shows as 2 MB; the whole archive is about 520 KB.
  constexpr int kDepth = 2000, kDotDots = 50;
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(archive(kDepth, kDotDots)));
  std::string refusals;
  // Shown whole, these 50 paths would come to about 100 MB of messages; shortened, each takes
  // about 1 KB.
  for (int i = 0; i < kDotDots; ++i) refusals += refusal();

  EXPECT_TRUE(endedWith(unpack({"-t", "archive.pak"}, {.workingDirectory = scratch.root()}), 1, "",
                        refusals + "Error: archive.pak: not sound: " + std::to_string(kDotDots) +
                            " problems found.\n"));
  // The innermost directory lies some 512,000 bytes deep, far beyond the 4096 that Linux accepts
  // in one path, yet the refusals must be the only errors. The run's status and output are
  // compared here, not the tree.
  EXPECT_TRUE(endedWith(unpack({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root()}),
                        1, "", refusals));
}

TEST_F(UnvaderoLongPathTest, AListingShowsPathsWholeAndItsMessagesShortened) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(archive(3, 2)));
  std::string listing, path;
  for (int level = 0; level < 3; ++level) {
    // The separator goes in front of each level but the first, so `path` has no "/" at its end and
    // the listing line adds it.
    path += (level ? "/" : "") + escapedBytes(name);
    listing += "         -          -  " + path + "/\n";
  }
  // The two refused ".." directories are not counted; they appear as the two messages on standard
  // error.
  listing += "         0          0  0 files, 3 directories\n";

  EXPECT_TRUE(endedWith(unpack({"-l", "archive.pak"}, {.workingDirectory = scratch.root()}), 1,
                        listing, refusal() + refusal()));
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
