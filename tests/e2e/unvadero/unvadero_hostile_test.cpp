// Archives made to do harm or simply broken: each refused entry is named with its reason,
// the sound ones still come out, nothing lands outside the directory, and the status says
// what happened.

#include "tests/e2e/unvadero/unvadero_test_support.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

using namespace std::string_literals;

struct HostileCase : NamedCase {
  std::string archive;
  int status;
  std::string err;
  DiskMap tree;  // what is in out afterwards
};

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  const DiskMap onlyOk = {{"ok", "sound"}};
  // Most archives end with the sound file "ok", after what is under test.
  const auto withOk = [](HandMadeArchive& archive, std::uint32_t rootCount) {
    archive.file("ok", "sound");
    return archive.bytes(rootCount + 1);
  };
  {
    HandMadeArchive a;
    a.directory("..", 1);
    a.file("passwd", "owned");
    cases.push_back({{"ADirectoryNamedDotDot"},
                     withOk(a, 1),
                     1,
                     "Error: ../: refused: the name is \"..\".\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.file("..", "up");
    cases.push_back({{"AFileNamedDotDot"},
                     withOk(a, 1),
                     1,
                     "Error: ..: refused: the name is \"..\".\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.directory(".", 1);
    a.file("f", "here");
    cases.push_back({{"ADirectoryNamedDot"},
                     withOk(a, 1),
                     1,
                     "Error: ./: refused: the name is \".\".\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.file("../escape", "out");
    a.file("/tmp-escape", "out");
    cases.push_back({{"NamesHoldingASlash"},
                     withOk(a, 2),
                     1,
                     "Error: ../escape: refused: the name holds \"/\".\n"
                     "Error: /tmp-escape: refused: the name holds \"/\".\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.file("", "nameless");
    a.file("a\0b"s, "nul");
    cases.push_back({{"AnEmptyNameAndANULByte"},
                     withOk(a, 2),
                     1,
                     "Error: : refused: the name is empty.\n"
                     "Error: a\\x00b: refused: the name holds a NUL byte.\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.file("dup", "first");
    a.file("dup", "second");
    a.directory("dd", 1);
    a.file("in", "inside");
    a.file("dd", "a file of the same name");
    cases.push_back({{"RepeatedNames"},
                     withOk(a, 4),
                     1,
                     "Error: dup: refused: its directory already holds an entry of that name.\n"
                     "Error: dd: refused: its directory already holds an entry of that name.\n",
                     {{"dup", "first"}, {"dd/", ""}, {"dd/in", "inside"}, {"ok", "sound"}}});
  }
  {
    HandMadeArchive a;
    const std::string bomb = littleEndian32(10) + compressed(std::string(1 << 20, '\0'), 9);
    a.record(fileRecord("bomb", a.addBlock(bomb), bomb.size()));
    cases.push_back({{"MoreBytesThanTheSizePrefix"},
                     withOk(a, 1),
                     1,
                     "Error: bomb: it inflates to more than its size 10.\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    const std::string block = littleEndian32(1000) + compressed("only ten..", -1);
    a.record(fileRecord("short", a.addBlock(block), block.size()));
    cases.push_back({{"FewerBytesThanTheSizePrefix"},
                     withOk(a, 1),
                     1,
                     "Error: short: it inflates to 10 bytes, not its size 1000.\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    std::string adler = blockOf("contents");
    adler.back() = static_cast<char>(adler.back() ^ 0x40);
    const std::string extra = blockOf("contents") + "xyz";
    std::string cut = blockOf("contents");
    cut.resize(cut.size() - 2);
    a.record(fileRecord("adler", a.addBlock(adler), adler.size()));
    a.record(fileRecord("extra", a.addBlock(extra), extra.size()));
    a.record(fileRecord("cut", a.addBlock(cut), cut.size()));
    cases.push_back({{"BrokenStreams"},
                     withOk(a, 3),
                     1,
                     "Error: adler: the stream is broken: incorrect data check.\n"
                     "Error: extra: the stream ends 3 bytes before the block does.\n"
                     "Error: cut: the stream is cut short at the end of the block.\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    const std::string shared = blockOf("shared");
    const std::uint64_t offset = a.addBlock(shared);
    a.record(fileRecord("first", offset, shared.size()));
    a.file("other", "its own");
    a.record(fileRecord("second", offset, shared.size()));
    a.record(fileRecord("inside", offset + 2, 4));
    cases.push_back({{"RecordsSharingOneBlock"},
                     withOk(a, 4),
                     1,
                     "Error: second: the block overlaps another entry's block.\n"
                     "Error: inside: the block overlaps another entry's block.\n",
                     {{"first", "shared"}, {"other", "its own"}, {"ok", "sound"}}});
  }
  {
    HandMadeArchive a;
    a.record(fileRecord("header", 0, 12));
    a.record(fileRecord("table", 200, 12));
    a.record(fileRecord("huge", 20, ~0ull - 10));
    cases.push_back({{"BlocksOutsideTheDataRegion"},
                     withOk(a, 3),
                     1,
                     "Error: header: the block lies outside the data region.\n"
                     "Error: table: the block lies outside the data region.\n"
                     "Error: huge: the block lies outside the data region.\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.directory("d", 0xFFFF'FFFFu);
    a.file("in", "inside");
    cases.push_back({{"AChildCountOfMaxCount"},
                     a.bytes(1),
                     1,
                     "Error: d/: the table ends with 4294967294 of its 4294967295 entries "
                     "missing.\n",
                     {{"d/", ""}, {"d/in", "inside"}}});
  }
  {
    HandMadeArchive a;
    a.file("ok", "sound");
    cases.push_back({{"ARootCountBeyondTheRecords"},
                     a.bytes(0xFFFF'FFFFu),
                     1,
                     "Error: archive.pak: the table ends with 4294967294 of its 4294967295 root "
                     "entries missing.\n",
                     onlyOk});
    cases.push_back({{"BytesAfterTheTable"},
                     a.bytes(1) + "trail",
                     1,
                     "Error: archive.pak: 5 bytes after the table.\n",
                     onlyOk});
    const std::uint64_t cutAt = a.nextRecordOffset();
    a.record("\1x\7");
    cases.push_back({{"AnUnknownRecordType"},
                     a.bytes(2),
                     1,
                     "Error: archive.pak: the record at offset " + std::to_string(cutAt) +
                         " has the unknown type 7.\n",
                     onlyOk});
  }
  {
    HandMadeArchive a;
    a.file("ok", "sound");
    a.file("lost", "after the cut");
    const std::uint64_t lostAt = a.nextRecordOffset() - fileRecord("lost", 0, 0).size();
    const std::string whole = a.bytes(2);
    cases.push_back(
        {{"ATableCutShort"},
         whole.substr(0, whole.size() - 5),
         1,
         "Error: archive.pak: the table is cut short at offset " + std::to_string(lostAt) + ".\n",
         onlyOk});
    cases.push_back({{"AnArchiveCutShortInItsData"},
                     whole.substr(0, 30),
                     1,
                     "Error: archive.pak: the table offset " + std::to_string(a.nextOffset()) +
                         " lies past the end of the file (30 bytes).\n",
                     {}});
    std::string nonzero = whole;
    nonzero[19] = 1;
    cases.push_back({{"AHeaderWhoseZeroWordIsNotZero"},
                     nonzero,
                     0,
                     "Warning: archive.pak: bytes 16 to 19 of the header are not zero.\n",
                     {{"ok", "sound"}, {"lost", "after the cut"}}});
  }
  cases.push_back({{"ATableOffsetInsideTheHeader"},
                   header(5) + bigEndian32(0),
                   1,
                   "Error: archive.pak: the table offset 5 lies inside the header.\n",
                   {}});
  cases.push_back({{"ATableOffsetPastTheEnd"},
                   header(1ull << 40) + bigEndian32(0),
                   1,
                   "Error: archive.pak: the table offset 1099511627776 lies past the end of the "
                   "file (24 bytes).\n",
                   {}});
  cases.push_back({{"AFileTooShortForTheHeader"},
                   "RAZOZ",
                   1,
                   "Error: archive.pak: too short for an archive (5 bytes).\n",
                   {}});
  cases.push_back(
      {{"AnEmptyFile"}, "", 1, "Error: archive.pak: too short for an archive (0 bytes).\n", {}});
  cases.push_back({{"AnotherFormat"},
                   "PK\3\4" + std::string(60, '\0'),
                   1,
                   "Error: archive.pak: not a RAZOZOZU archive.\n",
                   {}});
  return cases;
}

class UnvaderoHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(UnvaderoHostileTest, RefusesWhatIsUnsafeAndExtractsTheRest) {
  const HostileCase& c = GetParam();
  const Scratch scratch;
  ASSERT_TRUE(scratch.write(c.archive));

  const ProcessResult run =
      unpack({"-d", "out", "archive.pak"}, {.workingDirectory = scratch.root()});

  EXPECT_TRUE(endedWith(run, c.status, "", c.err));
  EXPECT_EQ(treeAt(scratch.out()), c.tree);
  EXPECT_TRUE(scratch.outsideUntouched());
}

INSTANTIATE_TEST_SUITE_P(Archives, UnvaderoHostileTest, testing::ValuesIn(hostileCases()),
                         caseName);

}  // namespace
}  // namespace vadero::test::unvadero_e2e

namespace vadero::test::unvadero_e2e {
namespace {

TEST(UnvaderoWindowsNamesTest, NamesWindowsCannotTakeAreRefusedThereOnly) {
  struct Name {
    std::string name;
    std::string refusal;  // on Windows
  };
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
  };
  const Scratch scratch;
  HandMadeArchive archive;
  std::string refusals;
  DiskMap everything = {{"ok", "sound"}};
  for (const Name& name : names) {
    archive.file(name.name, "named " + name.name);
    everything[name.name] = "named " + name.name;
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
    EXPECT_TRUE(endedWith(run, 1, "", refusals));
    EXPECT_EQ(treeAt(scratch.out()), (DiskMap{{"ok", "sound"}}));
  } else {
    EXPECT_TRUE(endedWith(run, 0, "", ""));
    EXPECT_EQ(treeAt(scratch.out()), everything);
  }
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
