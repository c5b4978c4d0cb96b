// The library's C interface, called as a program that links it would: each
// call's main path and failures, archives made to do harm, and many readers
// of one open archive at once.
#include "vadero/vadero.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_bytes.hpp"
#include "tests/support/cases.hpp"

namespace vadero::test {
namespace {

using namespace std::string_literals;

// A status that frees itself.
struct StatusFree {
  // unique_ptr calls this for a non-null pointer, so a Status that holds success has nothing to
  // free.
  void operator()(vadero_status* status) const { vadero_status_free(status); }
};
using Status = std::unique_ptr<vadero_status, StatusFree>;

// "code message", or "ok" for success.
std::string said(vadero_status* raw) {
  // Takes ownership of the raw status, so the caller must not use it again. The text is built
  // before the Status frees it on return, and the null that stands for success has no code or
  // message to read.
  const Status status(raw);
  if (!status) return "ok";
  return std::to_string(vadero_status_code(status.get())) + " " +
         vadero_status_message(status.get());
}

// Closes the archive when its owner goes out of scope, so a failed ASSERT that leaves a test early
// still closes it.
struct ArchiveClose {
  void operator()(vadero_archive* archive) const { vadero_close(archive); }
};
using Archive = std::unique_ptr<vadero_archive, ArchiveClose>;

// An archive opened from bytes in memory, which it keeps for as long as it is open.
class InMemory {
 public:
  // The bytes are moved into the member before the open, so the pointer given to the library is to
  // the copy this object holds and not to the parameter, which dies when the constructor ends.
  explicit InMemory(std::string bytes) : bytes_(std::move(bytes)) {
    vadero_archive* archive = nullptr;
    EXPECT_EQ(said(vadero_open_memory(bytes_.data(), bytes_.size(), 0, &archive)), "ok");
    archive_.reset(archive);
  }
  vadero_archive* get() const { return archive_.get(); }

 private:
  // The order of these two members matters: they are destroyed in reverse, so the archive is
  // closed before the bytes it reads from are freed.
  std::string bytes_;
  Archive archive_;
};

// Gives an entry's full path by asking twice. The first call passes no buffer and is made for the
// length it stores, so its status is freed unread. The second passes a buffer of length + 1 bytes,
// and the resize drops the extra byte. Because the length comes from the library and not from a
// search for a NUL, the name "a\0b" comes back with all three of its bytes.
std::string pathOf(vadero_archive* archive, vadero_entry entry) {
  size_t length = 0;
  vadero_status_free(vadero_entry_path(archive, entry, nullptr, 0, &length));
  std::string path(length + 1, '\0');
  EXPECT_EQ(said(vadero_entry_path(archive, entry, path.data(), path.size(), &length)), "ok");
  path.resize(length);
  return path;
}

// A file's contents read whole, or what the read said: first into no
// buffer, which tells the size.
std::string readWhole(vadero_archive* archive, vadero_entry file) {
  // The result starts with "= " for contents and "! " for a failure, so a file whose contents look
  // like an error message cannot be mistaken for one. readStreamed and readHandedOver use the same
  // form, which lets walk() compare the three as plain strings.
  size_t length = 0;
  const Status probe(vadero_read_file(archive, file, nullptr, 0, &length));
  // Too small a buffer is the expected answer here, and a null probe is success. Another code
  // means the read was refused before its size mattered, and that is the result. The text is put
  // together here because said() would free a status that the probe already owns.
  if (probe && vadero_status_code(probe.get()) != VADERO_BUFFER_TOO_SMALL)
    return "! " + std::to_string(vadero_status_code(probe.get())) + " " +
           vadero_status_message(probe.get());
  uint64_t size = 0;
  // The size the probe stored and the one vadero_file_size gives must agree, since both tell a
  // caller how large a buffer to bring.
  EXPECT_EQ(said(vadero_file_size(archive, file, &size)), "ok");
  EXPECT_EQ(length, size);
  std::string contents(length, '\0');
  // A block can pass the probe and still fail here, for example one whose checksum is wrong,
  // because its faults show up when it is inflated.
  if (vadero_status* status =
          vadero_read_file(archive, file, contents.data(), contents.size(), &length)) {
    return "! " + said(status);
  }
  return "= " + contents;
}

// A file's contents streamed in pieces of `piece` bytes, or what the stream said.
std::string readStreamed(vadero_archive* archive, vadero_entry file, std::size_t piece) {
  // Bytes that came before a failure are left out of the result, so a broken file gives the same
  // string here as from readWhole, however much of it was streamed first.
  vadero_stream* stream = nullptr;
  if (vadero_status* status = vadero_stream_open(archive, file, &stream))
    return "! " + said(status);
  std::string contents;
  std::string buffer(piece, '\0');
  std::string outcome;
  for (;;) {
    size_t length = 0;
    // A failed read leaves the loop instead of returning, so that the close below runs on both
    // ways out.
    if (vadero_status* status = vadero_stream_read(stream, buffer.data(), piece, &length)) {
      outcome = "! " + said(status);
      break;
    }
    // A read that succeeds with no bytes marks the end of the file. With pieces of 3 bytes,
    // "sound" needs at least two reads for its contents and one more to learn that it is over.
    if (length == 0) {
      outcome = "= " + contents;
      break;
    }
    // Just the first `length` bytes belong to this read; the rest of the buffer may still hold
    // bytes of an earlier one.
    contents.append(buffer, 0, length);
  }
  vadero_stream_close(stream);
  return outcome;
}

// What a write callback was given, and after how many pieces it stops a read (0: never).
struct HandedOver {
  std::string bytes;
  std::size_t pieces = 0;
  std::size_t stopAfter = 0;

  // The C callback, which finds its object through the context pointer. A return other than 0
  // stops the read. The count is raised before it is compared, so it is at least 1 by then and a
  // stopAfter of 0 matches no piece, while a stopAfter of 1 stops at the first.
  static int take(void* context, const void* bytes, size_t length) {
    auto& self = *static_cast<HandedOver*>(context);
    EXPECT_GT(length, 0u);
    self.bytes.append(static_cast<const char*>(bytes), length);
    return ++self.pieces == self.stopAfter ? 1 : 0;
  }
};

// A file's contents as vadero_read_file_to hands them over, or what the read said.
std::string readHandedOver(vadero_archive* archive, vadero_entry file) {
  // The context is this local object, which is good because the callbacks run during the call,
  // before the bytes are looked at.
  HandedOver taken;
  if (vadero_status* status = vadero_read_file_to(archive, file, &HandedOver::take, &taken))
    return "! " + said(status);
  return "= " + taken.bytes;
}

// Every entry in table order, one line each: its path (a directory's with a
// '/'), then its contents or what is wrong with it; then the table's problems.
std::string walk(vadero_archive* archive) {
  // Joins all that the interface tells of an archive into one string, so that a test can state the
  // expected outcome as text. Entry indexes run from 0 in table order, so a directory's line comes
  // before those of its children.
  std::string lines;
  for (vadero_entry entry = 0; entry < vadero_entry_count(archive); ++entry) {
    const bool directory = vadero_entry_kind(archive, entry) == VADERO_KIND_DIRECTORY;
    lines += pathOf(archive, entry) + (directory ? "/" : "");
    // A directory has no contents that could fail to be read, so its problem has to be asked for.
    // A file's problem comes out of the reads themselves.
    if (directory) {
      if (vadero_status* problem = vadero_entry_problem(archive, entry))
        lines += " ! " + said(problem);
    } else {
      const std::string whole = readWhole(archive, entry);
      // The three ways to read a file must agree on failures too, down to the code and the
      // message. A piece of 3 bytes splits even the short contents used here over several reads.
      EXPECT_EQ(readStreamed(archive, entry, 3), whole) << lines;
      EXPECT_EQ(readHandedOver(archive, entry), whole) << lines;
      lines += " " + whole;
    }
    lines += "\n";
  }
  // These problems belong to the table as a whole and not to an entry, so they are listed apart.
  // An archive may have them and still give up the entries that were read.
  for (size_t i = 0; i < vadero_table_problem_count(archive); ++i)
    lines += "table: " + said(vadero_table_problem(archive, i)) + "\n";
  return lines;
}

// One archive and the exact text expected of it. The text covers both outcomes: an archive that
// opens is compared through walk(), and one that does not through the status of its open.
struct HostileCase : NamedCase {
  std::string archive;
  std::string walked;  // what walk() gives, or the open's status
};

// The inner braces of each case fill the NamedCase base, and the archive and its expected text
// follow. The number after a "!" or "table:" is the status code, so a change to a code or to the
// wording of a message shows up here.
std::vector<HostileCase> hostileCases() {
  const std::string sound = blockOf("contents");
  const std::string badAdler = blockWithBadAdler("contents");
  const HandMadeArchive sharing = recordsSharingOneBlock();
  HandMadeArchive ok;
  // Both files stand at the root. The first shows that entries before the damage stay readable,
  // while the second has the record that the short table cuts into.
  ok.file("ok", "sound").file("lost", "after the cut");
  const std::string whole = ok.bytes(2);
  std::string nonzero = whole;
  // Byte 19 is the last of the header's 20: 8 of magic, 8 of table offset and 4 that must be zero,
  // at 16 to 19.
  nonzero[19] = 1;
  // Offsets in the messages follow from the layout. In AnUnknownRecordType the header takes 20
  // bytes, the block of "sound" 17 and the root count 4, so the record of "ok" starts at 41. It is
  // 24 bytes long, which puts the next record at 65. In BlocksOutsideTheDataRegion no blocks are
  // added, so the table starts at 20 right after the header. The size of "huge" is 2^64 - 11, and
  // adding its offset 20 in 64 bits wraps to 9, which a plain check of the sum would let through.
  return {
      {{"DotDotAndItsContents"},
       HandMadeArchive().directory("..", 1).file("passwd", "owned").file("ok", "sound").bytes(2),
       "../ ! 20 ../: refused: the name is \"..\"\n"
       "../passwd ! 22 ../passwd: it lies inside a refused directory\n"
       "ok = sound\n"},
      {{"NamesThatCannotBeMade"},
       HandMadeArchive()
           .file(".", "dot")
           .file("a/b", "slash")
           .file("", "nameless")
           .file("a\0b"s, "nul")
           .bytes(4),
       ". ! 20 .: refused: the name is \".\"\n"
       "a/b ! 20 a/b: refused: the name holds \"/\"\n"
       " ! 20 : refused: the name is empty\n"
       // A message ends at a name's NUL byte; the name itself has its length.
       "a\0b ! 20 a\n"s},
      {{"RepeatedNames"},
       HandMadeArchive()
           .file("dup", "first")
           .file("dup", "second")
           .directory("dd", 1)
           .file("in", "inside")
           .file("dd", "a file of the same name")
           .bytes(4),
       "dup = first\n"
       "dup ! 21 dup: refused: its directory already holds an entry of that name\n"
       "dd/\n"
       "dd/in = inside\n"
       "dd ! 21 dd: refused: its directory already holds an entry of that name\n"},
      {{"BlocksThatLie"},
       HandMadeArchive()
           .fileOfBlock("bomb", littleEndian32(10) + compressed(std::string(1 << 20, '\0'), 9))
           .fileOfBlock("short", littleEndian32(1000) + compressed("only ten..", -1))
           .fileOfBlock("adler", badAdler)
           .fileOfBlock("extra", sound + "xyz")
           .fileOfBlock("cut", sound.substr(0, sound.size() - 2))
           .fileOfBlock("tiny", "ab")
           .bytes(6),
       "bomb ! 35 bomb: it inflates to more than its size 10\n"
       "short ! 35 short: it inflates to 10 bytes, not its size 1000\n"
       "adler ! 34 adler: the stream is broken: incorrect data check\n"
       "extra ! 34 extra: the stream ends 3 bytes before the block does\n"
       "cut ! 34 cut: the stream is cut short at the end of the block\n"
       "tiny ! 32 tiny: the block is shorter than its size prefix\n"},
      {{"ADirectoryNamedTwice"},
       HandMadeArchive()
           .directory("twice", 1)
           .file("in", "first")
           .directory("twice", 1)
           .file("in", "second")
           .bytes(2),
       "twice/\n"
       "twice/in = first\n"
       "twice/ ! 21 twice/: refused: its directory already holds an entry of that name\n"
       "twice/in ! 22 twice/in: it lies inside a refused directory\n"},
      {{"RecordsSharingOneBlock"},
       sharing.bytes(4),
       "first = shared\n"
       "other = its own\n"
       "second ! 31 second: the block overlaps another entry's block\n"
       "inside ! 31 inside: the block overlaps another entry's block\n"},
      {{"BlocksOutsideTheDataRegion"},
       HandMadeArchive()
           .record(fileRecord("header", 0, 12))
           .record(fileRecord("table", 200, 12))
           .record(fileRecord("huge", 20, ~0ull - 10))
           .bytes(3),
       "header ! 30 header: the block lies outside the data region\n"
       "table ! 30 table: the block lies outside the data region\n"
       "huge ! 30 huge: the block lies outside the data region\n"},
      {{"ATableOffsetInsideTheHeader"},
       header(5) + bigEndian32(0),
       "11 the table offset 5 lies inside the header"},
      {{"ATableOffsetPastTheEnd"},
       header(1ull << 40) + bigEndian32(0),
       "11 the table offset 1099511627776 lies past the end of the file (24 bytes)"},
      {{"TooShort"}, "RAZOZ", "10 too short for an archive (5 bytes)"},
      {{"Empty"}, "", "10 too short for an archive (0 bytes)"},
      {{"AnotherFormat"}, "PK\3\4" + std::string(60, '\0'), "10 not a RAZOZOZU archive"},
      {{"AChildCountOfMaxCount"},
       HandMadeArchive().directory("d", 0xFFFF'FFFFu).file("in", "inside").bytes(1),
       "d/\nd/in = inside\n"
       "table: 13 d/: the table ends with 4294967294 of its 4294967295 entries missing\n"},
      {{"ATableCutInNestedDirectories"},
       HandMadeArchive()
           .directory("a", 2)
           .directory("b", 1)
           .directory("c", 3)
           .file("f", "deep")
           .bytes(2),
       "a/\na/b/\na/b/c/\na/b/c/f = deep\n"
       "table: 13 a/b/c/: the table ends with 2 of its 3 entries missing\n"
       "table: 13 a/: the table ends with 1 of its 2 entries missing\n"
       "table: 13 the table ends with 1 of its 2 root entries missing\n"},
      {{"ATableCutInADirectoryWithNoName"},
       HandMadeArchive().directory("", 2).file("in", "inside").bytes(1),
       "/ ! 20 /: refused: the name is empty\n"
       "/in ! 22 /in: it lies inside a refused directory\n"
       "table: 13 (entry 1)/: the table ends with 1 of its 2 entries missing\n"},
      {{"ARootCountBeyondTheRecords"},
       HandMadeArchive().file("ok", "sound").bytes(0xFFFF'FFFFu),
       "ok = sound\ntable: 13 the table ends with 4294967294 of its 4294967295 root entries "
       "missing\n"},
      {{"BytesAfterTheTable"},
       HandMadeArchive().file("ok", "sound").bytes(1) + "trail",
       "ok = sound\ntable: 13 5 bytes after the table\n"},
      {{"AnUnknownRecordType"},
       HandMadeArchive().file("ok", "sound").record("\1x\7").bytes(2),
       "ok = sound\ntable: 13 the record at offset 65 has the unknown type 7\n"},
      {{"ATableCutShort"},
       whole.substr(0, whole.size() - 5),
       "ok = sound\ntable: 13 the table is cut short at offset 90\n"},
      {{"AHeaderWhoseZeroWordIsNotZero"},
       nonzero,
       "ok = sound\nlost = after the cut\n"
       "table: 12 bytes 16 to 19 of the header are not zero\n"},
  };
}

// Each hostile case becomes a test of its own, named by caseName.
class HostileArchiveTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchiveTest, EveryEntryIsReadOrRefusedWithItsReason) {
  const HostileCase& c = GetParam();
  vadero_archive* raw = nullptr;
  // An open that fails must leave the archive pointer null, and its message is the whole expected
  // text. The archive's bytes belong to the test parameter, which outlives every archive opened
  // here.
  if (vadero_status* status = vadero_open_memory(c.archive.data(), c.archive.size(), 0, &raw)) {
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(said(status), c.walked);
    return;
  }
  const Archive archive(raw);
  // This comes before the strict open, so the expected text is checked against an archive opened
  // without flags.
  EXPECT_EQ(walk(archive.get()), c.walked);
  // A strict open refuses exactly the archives whose table has problems.
  const bool problems = vadero_table_problem_count(archive.get()) > 0;
  vadero_archive* strict = nullptr;
  // Refused entries alone do not count as table problems: DotDotAndItsContents has two of them and
  // must still open strictly.
  const Status refused(
      vadero_open_memory(c.archive.data(), c.archive.size(), VADERO_OPEN_STRICT, &strict));
  // When the open was refused this closes a null pointer, which the interface allows.
  vadero_close(strict);
  EXPECT_EQ(refused != nullptr, problems);
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest, testing::ValuesIn(hostileCases()), caseName);

// Two directories, the second nested, and files around them.
std::string nestedArchive() {
  // Table order gives the indexes that the tests below use: 0 top, 1 data, 2 levels, 3 zone1.bin,
  // 4 zone2.bin, 5 readme, 6 empty. A directory's count covers its direct children, so data has 2,
  // levels and readme, and the root has 3. Adding or moving an entry shifts the numbers in those
  // tests.
  return HandMadeArchive()
      .file("top", "at the top")
      .directory("data", 2)
      .directory("levels", 2)
      .file("zone1.bin", "zone one")
      .file("zone2.bin", std::string(300000, 'z'))
      .file("readme", "read me")
      .directory("empty", 0)
      .bytes(3);
}

TEST(LibraryEntriesTest, TheTableIsWalkedByIndexParentAndSibling) {
  const InMemory archive(nestedArchive());
  vadero_archive* a = archive.get();
  ASSERT_EQ(vadero_entry_count(a), 7u);
  std::vector<std::string> roots;
  // Visits the root's children by following siblings, which must step over whatever lies inside
  // data: after index 1 comes 6.
  for (vadero_entry e = vadero_first_child(a, VADERO_ROOT); e != VADERO_NO_ENTRY;
       e = vadero_next_sibling(a, e))
    roots.push_back(vadero_entry_name(a, e, nullptr));
  EXPECT_EQ(roots, (std::vector<std::string>{"top", "data", "empty"}));
  EXPECT_EQ(vadero_first_child(a, 1), 2u);
  // The next sibling of levels is readme at index 5, since 3 and 4 are inside levels.
  EXPECT_EQ(vadero_next_sibling(a, 2), 5u);
  EXPECT_EQ(vadero_first_child(a, 6), VADERO_NO_ENTRY);
  EXPECT_EQ(vadero_first_child(a, 0), VADERO_NO_ENTRY);  // a file
  EXPECT_EQ(vadero_parent(a, 3), 2u);
  EXPECT_EQ(vadero_parent(a, 1), VADERO_ROOT);
  // The depth is the number of directories above the entry, here data and levels.
  EXPECT_EQ(vadero_entry_depth(a, 4), 2u);
  EXPECT_EQ(vadero_entry_kind(a, 2), VADERO_KIND_DIRECTORY);
  EXPECT_EQ(vadero_entry_kind(a, 3), VADERO_KIND_FILE);
  // Index 7 is one past the last entry. It has a kind of its own, so a caller may ask without
  // checking the count first.
  EXPECT_EQ(vadero_entry_kind(a, 7), VADERO_KIND_NONE);
  EXPECT_EQ(pathOf(a, 4), "data/levels/zone2.bin");
  // The stored size takes in the 4-byte size prefix, so a file with contents must have more than
  // that. A directory stores no block and has 0.
  EXPECT_GT(vadero_entry_stored_size(a, 4), 4u);
  EXPECT_EQ(vadero_entry_stored_size(a, 2), 0u);
  uint64_t size = 0;
  EXPECT_EQ(said(vadero_file_size(a, 4, &size)), "ok");
  EXPECT_EQ(size, 300000u);

  char small[5];
  size_t length = 0;
  EXPECT_EQ(vadero_status_code(Status(vadero_entry_path(a, 3, small, sizeof small, &length)).get()),
            VADERO_BUFFER_TOO_SMALL);
  // The length is the one needed, 21 bytes, and not what would fit into the 5. pathOf depends on
  // this.
  EXPECT_EQ(length, std::string("data/levels/zone1.bin").size());
  EXPECT_EQ(said(vadero_entry_path(a, 9, small, sizeof small, &length)), "2 no such entry");
}

TEST(LibraryLookupTest, PathsFindTheirEntriesAndNothingElse) {
  const InMemory archive(nestedArchive());
  // A find is written as the bare index and a failure as code and message, so "3" is zone1.bin
  // while "3 top/x: ..." is the status for not found.
  struct Case {
    std::string path;
    std::string found;  // the index, or the status
  };
  for (const Case& c : std::vector<Case>{
           {"top", "0"},
           {"data", "1"},
           {"data/levels/zone1.bin", "3"},
           {"data/readme", "5"},
           {"empty", "6"},
           {"data/levels/zone3.bin", "3 data/levels/zone3.bin: not in the archive"},
           {"top/x", "3 top/x: not in the archive"},
           {"/top", "3 /top: not in the archive"},
           {"data/", "3 data/: not in the archive"},
           {"data//readme", "3 data//readme: not in the archive"},
           {"", "3 not in the archive"},
           {"readme", "3 readme: not in the archive"},
       }) {
    vadero_entry entry = VADERO_NO_ENTRY;
    // Paths are matched as they stand: a slash in front, at the end or doubled is not trimmed
    // away, and a file cannot be passed through as if it were a directory. A bare "readme" is not
    // found because it lies in data and lookups start at the root.
    vadero_status* status = vadero_lookup(archive.get(), c.path.data(), c.path.size(), &entry);
    EXPECT_EQ(status ? said(status) : std::to_string(entry), c.found) << c.path;
  }
}

TEST(LibraryLookupTest, RefusedNamesAreNotFoundAndTheFirstOfTwinsIs) {
  // The second dup and the directory ".." are both refused. The lookup of "../x" asks for a file
  // with a sound name of its own, which must stay out of reach because its directory was refused.
  const InMemory archive(HandMadeArchive()
                             .file("dup", "first")
                             .file("dup", "second")
                             .directory("..", 1)
                             .file("x", "inside")
                             .bytes(3));
  vadero_entry entry = VADERO_NO_ENTRY;
  EXPECT_EQ(said(vadero_lookup(archive.get(), "dup", 3, &entry)), "ok");
  EXPECT_EQ(entry, 0u);
  EXPECT_EQ(vadero_status_code(Status(vadero_lookup(archive.get(), "../x", 4, &entry)).get()),
            VADERO_NOT_FOUND);
}

TEST(LibraryLookupTest, OddButSoundNamesAreFoundByteForByte) {
  // Names are bytes and not text: some of these are not valid UTF-8, hold control characters or
  // mean something on other systems. The one of 255 bytes is the longest that a record's single
  // length byte can describe.
  const std::vector<std::string> names = {
      "with space", "caf\xc3\xa9",         "\xff\xfe", "back\\slash", "...", ".hidden",
      "a.",         std::string(255, 'n'), "\x01\x1f", "CON"};
  HandMadeArchive made;
  made.directory("d", static_cast<std::uint32_t>(names.size()));
  // Each file holds its own name, so reading it back proves that the lookup led to the right
  // record and not merely to some record.
  for (const std::string& name : names) made.file(name, name);
  const InMemory archive(made.bytes(1));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = "d/" + names[i];
    vadero_entry entry = VADERO_NO_ENTRY;
    ASSERT_EQ(said(vadero_lookup(archive.get(), path.data(), path.size(), &entry)), "ok") << path;
    // The directory "d" takes index 0, so names[i] is entry i + 1.
    EXPECT_EQ(entry, i + 1);
    EXPECT_EQ(readWhole(archive.get(), entry), "= " + names[i]);
  }
  // One byte more or less, or another case, is another name.
  for (const std::string& path : std::vector<std::string>{"d/with spac", "d/with space ", "d/con",
                                                          "d/" + std::string(256, 'n')}) {
    vadero_entry entry = VADERO_NO_ENTRY;
    EXPECT_EQ(vadero_status_code(
                  Status(vadero_lookup(archive.get(), path.data(), path.size(), &entry)).get()),
              VADERO_NOT_FOUND)
        << path;
  }
}

TEST(LibraryLookupTest, OneNameInManyDirectoriesAndManyNamesInOneAreAllFound) {
  HandMadeArchive made;
  // Large enough to test a lookup both ways: one directory with 2000 names, and one name that
  // occurs in 2000 directories and is told apart by its parent alone.
  constexpr int kDirectories = 2000;
  made.directory("many", kDirectories);
  for (int i = 0; i < kDirectories; ++i) made.file("f" + std::to_string(i), "");
  for (int i = 0; i < kDirectories; ++i)
    made.directory("d" + std::to_string(i), 1).file("same", "");
  // The root holds "many" and the 2000 directories after it. Their files are counted by their own
  // directories.
  const InMemory archive(made.bytes(1 + kDirectories));
  for (int i = 0; i < kDirectories; ++i) {
    vadero_entry entry = VADERO_NO_ENTRY;
    const std::string inMany = "many/f" + std::to_string(i);
    ASSERT_EQ(said(vadero_lookup(archive.get(), inMany.data(), inMany.size(), &entry)), "ok");
    EXPECT_EQ(entry, static_cast<vadero_entry>(1 + i));
    const std::string same = "d" + std::to_string(i) + "/same";
    ASSERT_EQ(said(vadero_lookup(archive.get(), same.data(), same.size(), &entry)), "ok");
    // "many" is entry 0 and its files are 1 to 2000. Each later directory takes two indexes, its
    // own and that of its file, so d0 is 2001 with its file at 2002, and d1 is 2003 with its file
    // at 2004.
    EXPECT_EQ(entry, static_cast<vadero_entry>(1 + kDirectories + 2 * i + 1));
  }
}

TEST(LibraryReadTest, ABufferTooSmallTellsTheSizeAndTheArchiveReadsOn) {
  const InMemory archive(nestedArchive());
  std::string buffer(10, '\0');
  size_t length = 0;
  EXPECT_EQ(said(vadero_read_file(archive.get(), 4, buffer.data(), buffer.size(), &length)),
            "4 data/levels/zone2.bin: the file needs 300000 bytes");
  // The failed call stores the size needed, so a caller can resize and try again without asking
  // for the size separately.
  EXPECT_EQ(length, 300000u);
  buffer.resize(length);
  EXPECT_EQ(said(vadero_read_file(archive.get(), 4, buffer.data(), buffer.size(), &length)), "ok");
  EXPECT_EQ(buffer, std::string(300000, 'z'));
  // Entry 1 is the directory data. The buffer would be large enough, so the refusal is due to the
  // kind of entry.
  EXPECT_EQ(said(vadero_read_file(archive.get(), 1, buffer.data(), buffer.size(), &length)),
            "2 no such file");
  EXPECT_EQ(said(vadero_read_file(archive.get(), 3, nullptr, 0, &length)),
            "4 data/levels/zone1.bin: the file needs 8 bytes");
}

// Blocks that inflate past their size prefix, read into a buffer of exactly that size on
// the heap: inflated straight into the caller's buffer, not a byte may go past it (the
// address sanitizer tells), whether zlib streams the block or libdeflate takes it whole.
TEST(LibraryReadTest, ABlockThatInflatesPastItsSizeWritesNothingPastTheBuffer) {
  // The prefixes claim 10, 10 and 2 MiB, while the streams hold 1 MiB, 3 MiB and 3 MiB. The last
  // one overruns a large buffer after filling it, the others a tiny one almost at once.
  const std::string zeros(1 << 20, '\0');
  const std::string big(3 << 20, 'q');
  const InMemory archive(HandMadeArchive()
                             .fileOfBlock("whole", littleEndian32(10) + compressed(zeros, 9))
                             .fileOfBlock("streamed", littleEndian32(10) + compressed(big, 6))
                             .fileOfBlock("bigger", littleEndian32(2 << 20) + compressed(big, 6))
                             .bytes(3));
  for (vadero_entry file = 0; file < 3; ++file) {
    uint64_t size = 0;
    ASSERT_EQ(said(vadero_file_size(archive.get(), file, &size)), "ok");
    // A vector sized exactly to the claim puts the end of the heap block right behind the last
    // allowed byte. A larger buffer would hide a write past the size.
    std::vector<char> exact(size);
    size_t length = 0;
    // Only the code is compared, because the message names the file and its size, which differ
    // between the three.
    EXPECT_TRUE(said(vadero_read_file(archive.get(), file, exact.data(), exact.size(), &length))
                    .starts_with("35 "))
        << file;
  }
}

TEST(LibraryReadTest, AWriteCallbackTakesAFileInPiecesAndMayStopTheRead) {
  const InMemory archive(nestedArchive());
  HandedOver whole;
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 4, &HandedOver::take, &whole)), "ok");
  EXPECT_EQ(whole.bytes, std::string(300000, 'z'));
  HandedOver stopped;
  // The callback returns nonzero for the first piece, so the read must end with the status for a
  // stopped read, and the count below shows that no second piece was handed over.
  stopped.stopAfter = 1;
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 4, &HandedOver::take, &stopped)),
            "8 data/levels/zone2.bin: the read was stopped");
  EXPECT_EQ(stopped.pieces, 1u);
  // A stopped read must leave nothing behind in the archive: the same file is then read in full.
  EXPECT_EQ(readHandedOver(archive.get(), 4), "= " + whole.bytes);
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 4, nullptr, nullptr)), "2 a null pointer");
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 1, &HandedOver::take, &stopped)),
            "2 no such file");
  // With a null archive no entry can exist, so the answer is the one for a missing file and not
  // the one for a null pointer.
  EXPECT_EQ(said(vadero_read_file_to(nullptr, 4, &HandedOver::take, &stopped)), "2 no such file");
}

TEST(LibraryReadTest, StreamsGiveTheSameBytesInPiecesOfAnySize) {
  const InMemory archive(nestedArchive());
  // The sizes run from one byte a call to 1 MiB, which is more than the whole file of 300000
  // bytes.
  for (const std::size_t piece : {1u, 7u, 4096u, 1u << 20})
    EXPECT_EQ(readStreamed(archive.get(), 4, piece), "= " + std::string(300000, 'z')) << piece;
  vadero_stream* stream = nullptr;
  // Entry 6 is a directory. The pointer must stay null, so that there is no stream to close.
  EXPECT_EQ(said(vadero_stream_open(archive.get(), 6, &stream)), "2 no such file");
  EXPECT_EQ(stream, nullptr);
}

TEST(LibraryReadTest, AFailedStreamKeepsFailingAndOtherReadsGoOn) {
  std::string bad = blockOf("contents");
  // Flips one bit in the last byte of the zlib stream, which belongs to its Adler-32 checksum. The
  // data still inflates to "contents", and the fault shows when the checksum is compared.
  bad.back() = static_cast<char>(bad.back() ^ 1);
  const InMemory archive(HandMadeArchive().fileOfBlock("bad", bad).file("good", "fine").bytes(2));
  vadero_stream* stream = nullptr;
  ASSERT_EQ(said(vadero_stream_open(archive.get(), 0, &stream)), "ok");
  char buffer[64];
  size_t length = 0;
  // The second read must repeat the error. If it gave no bytes and success instead, a caller would
  // take that for the end of a complete file.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(said(vadero_stream_read(stream, buffer, sizeof buffer, &length)),
              "34 bad: the stream is broken: incorrect data check");
  }
  vadero_stream_close(stream);
  // The stream's failure belongs to the stream: the archive still reads its other file.
  EXPECT_EQ(readWhole(archive.get(), 1), "= fine");
}

TEST(LibraryOpenTest, PathDescriptorAndMemoryOpenTheSameArchive) {
  const std::string bytes = nestedArchive();
  const std::string path = testing::TempDir() + "/library_open_test.pak";
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened below.
  std::ofstream(path, std::ios::binary) << bytes;
  vadero_archive* fromPath = nullptr;
  ASSERT_EQ(said(vadero_open_path(path.c_str(), 0, &fromPath)), "ok");
  const Archive first(fromPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  vadero_archive* fromDescriptor = nullptr;
  ASSERT_EQ(said(vadero_open_descriptor(fd, 0, &fromDescriptor)), "ok");
  ::close(fd);  // the archive keeps a descriptor of its own
  const Archive second(fromDescriptor);
  const InMemory third(bytes);
  // The walks run after the test's own descriptor is closed, so the second archive has to read
  // through the one it kept. Comparing whole walks covers paths, contents and problems at once.
  EXPECT_EQ(walk(first.get()), walk(third.get()));
  EXPECT_EQ(walk(second.get()), walk(third.get()));
  std::remove(path.c_str());
}

TEST(LibraryOpenTest, WhatIsNoArchiveFileIsNotOpened) {
  vadero_archive* archive = nullptr;
  // In "5 cannot be opened" the reason after the colon is the system's error text, except for
  // /dev/null, which can be opened but is not a regular file and so gets words of its own.
  EXPECT_EQ(said(vadero_open_path("/nonexistent/archive.pak", 0, &archive)),
            "5 cannot be opened: No such file or directory");
  EXPECT_EQ(said(vadero_open_path("/", 0, &archive)), "5 cannot be opened: Is a directory");
  EXPECT_EQ(said(vadero_open_path("/dev/null", 0, &archive)),
            "5 cannot be opened: not a regular file");
  EXPECT_EQ(said(vadero_open_descriptor(-1, 0, &archive)),
            "5 cannot be opened: Bad file descriptor");
  EXPECT_EQ(said(vadero_open_memory(nullptr, 4, 0, &archive)), "2 a null pointer");
  // One check serves all the calls above, since the pointer began as null and none of them may
  // have set it.
  EXPECT_EQ(archive, nullptr);
  // Closing or freeing null must do nothing, so that cleanup code need not test for it.
  vadero_close(nullptr);
  vadero_status_free(nullptr);
}

// What a test told, and whether its events came in order: the totals first,
// then in each slot a block started, read in steps, finished, one at a time.
struct Tested {
  std::vector<std::string> problems;
  unsigned slots = 1;
  std::vector<std::uint64_t> open;  // of each slot, the block under way's bytes not yet read
  std::vector<bool> busy;
  std::vector<std::uint64_t> totals;  // the files, then the bytes
  std::uint64_t started = 0;
  std::uint64_t read = 0;
  bool disordered = false;

  // Several threads get one slot more than their number, so 4 threads use slots 0 to 4, while 0 or
  // 1 thread use slot 0 alone. `slots` is declared before the two vectors because they are sized
  // from it.
  explicit Tested(unsigned threads)
      : slots(threads > 1 ? threads + 1 : 1), open(slots), busy(slots) {}
  // Breaches of the order are noted in one flag instead of failing at once, so the test checks it
  // after the run and the later events are still counted.
  void event(unsigned slot, vadero_progress_event kind, std::uint64_t count) {
    const bool blocksBegun = started > 0;
    // Returns before the slot is used as an index into the vectors.
    if (slot >= slots) {
      disordered = true;
      return;
    }
    switch (kind) {
      case VADERO_TOTAL_FILES:
      case VADERO_TOTAL_BYTES:
        // The comparison turns the kind into 0 or 1: the file total must come while the list is
        // empty, and the byte total when it holds exactly one.
        disordered |= slot != 0 || blocksBegun || totals.size() != (kind == VADERO_TOTAL_BYTES);
        totals.push_back(count);
        break;
      case VADERO_BLOCK_STARTED:
        // A block needs a free slot and both totals known, since a progress display can show no
        // share of the whole before then.
        disordered |= busy[slot] || totals.size() != 2;
        busy[slot] = true;
        open[slot] = count;
        ++started;
        break;
      case VADERO_BLOCK_READ:
        disordered |= !busy[slot] || count > open[slot];
        // Takes off no more than is left. The count is unsigned, and one that is too large would
        // otherwise wrap around to a huge remainder.
        open[slot] -= std::min(count, open[slot]);
        read += count;
        break;
      case VADERO_BLOCK_FINISHED:
        // Bytes still open are not held against the finish here. The test of a sound archive
        // compares the sum of bytes read with the stored sizes instead.
        disordered |= !busy[slot] || count != 0;
        busy[slot] = false;
        break;
    }
  }
  bool finished() const { return std::find(busy.begin(), busy.end(), true) == busy.end(); }
};

// The test of an archive, through an open one or its path.
enum class TestedBy { Archive, Path };

std::string testBy(TestedBy by, const std::string& bytes, unsigned threads, Tested& tested) {
  // Lambdas without captures convert to the plain function pointers that the C interface takes, so
  // the Tested object travels as the context.
  const auto progress = [](void* context, unsigned slot, vadero_progress_event event,
                           uint64_t count) {
    static_cast<Tested*>(context)->event(slot, event, count);
  };
  const auto problem = [](void* context, const vadero_status* found) {
    // The status is passed as const and is not freed here. Its message is copied into a string,
    // which outlasts the callback.
    static_cast<Tested*>(context)->problems.push_back(vadero_status_message(found));
  };
  if (by == TestedBy::Archive) {
    const InMemory archive(bytes);
    return said(vadero_test(archive.get(), threads, progress, problem, &tested));
  }
  // Tests run in processes of their own at once: each writes its own file.
  const std::string path =
      testing::TempDir() + "/library_tested_" + std::to_string(::getpid()) + ".pak";
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string outcome =
      said(vadero_test_path(path.c_str(), threads, progress, problem, &tested));
  std::remove(path.c_str());
  return outcome;
}

// Each test below runs once through an open archive and once through a path, and both must tell
// the same things.
class LibraryTestTest : public testing::TestWithParam<TestedBy> {};

TEST_P(LibraryTestTest, ASoundArchiveIsSoundWithItsTotalsAndEachBlockInItsSlot) {
  const std::string bytes = nestedArchive();
  const InMemory archive(bytes);
  // The expected totals are worked out from the entries themselves. Directories are skipped
  // because they have no block to read.
  std::uint64_t stored = 0;
  std::uint64_t files = 0;
  for (vadero_entry entry = 0; entry < vadero_entry_count(archive.get()); ++entry) {
    if (vadero_entry_kind(archive.get(), entry) != VADERO_KIND_FILE) continue;
    stored += vadero_entry_stored_size(archive.get(), entry);
    ++files;
  }
  // 0 and 1 both leave Tested with a single slot; 4 gives it five.
  for (const unsigned threads : {0u, 1u, 4u}) {
    Tested tested(threads);
    EXPECT_EQ(testBy(GetParam(), bytes, threads, tested), "ok");
    EXPECT_EQ(tested.problems, std::vector<std::string>{});
    EXPECT_FALSE(tested.disordered) << threads;
    EXPECT_TRUE(tested.finished()) << threads;
    EXPECT_EQ(tested.totals, (std::vector<std::uint64_t>{files, stored})) << threads;
    EXPECT_EQ(tested.started, files) << threads;
    // The steps of all blocks must add up to the stored sizes, prefixes included, so progress
    // measured by them ends at exactly the announced total.
    EXPECT_EQ(tested.read, stored) << threads;
  }
}

TEST_P(LibraryTestTest, EveryProblemIsToldInTableOrder) {
  HandMadeArchive made;
  // Block "b" has 2 bytes where the size prefix alone takes 4, and ".." is refused for its name.
  // "a" and "c" are sound and must not be reported.
  made.file("a", "one").fileOfBlock("b", "xy").file("..", "up").file("c", "three");
  std::string bytes = made.bytes(4);
  bytes[19] = 1;
  // With 4 threads the blocks may be done in another order than the table's. The list must not
  // depend on that, and the header's problem comes before those of the entries.
  for (const unsigned threads : {1u, 4u}) {
    Tested tested(threads);
    EXPECT_EQ(testBy(GetParam(), bytes, threads, tested), "40 not sound: 3 problems found");
    EXPECT_EQ(tested.problems,
              (std::vector<std::string>{"bytes 16 to 19 of the header are not zero",
                                        "b: the block is shorter than its size prefix",
                                        "..: refused: the name is \"..\""}));
  }
}

INSTANTIATE_TEST_SUITE_P(By, LibraryTestTest, testing::Values(TestedBy::Archive, TestedBy::Path),
                         [](const auto& info) {
                           // Gives the two runs readable names in place of the numbers gtest would
                           // use.
                           return info.param == TestedBy::Archive ? "OpenArchive" : "Path";
                         });

TEST(LibraryTestPathTest, AHeaderThatLeadsToNoTableIsTheOneProblemAndNoFileIsNone) {
  Tested tested(1);
  // Bytes that are no archive are a finding of the test, with code 40 and one problem reported. A
  // path that cannot be opened, below, is a failure to test at all and has code 5. No totals are
  // told because no table was reached.
  EXPECT_EQ(testBy(TestedBy::Path, "not an archive at all", 1, tested),
            "40 not sound: 1 problem found");
  EXPECT_EQ(tested.problems.size(), 1u);
  EXPECT_EQ(tested.totals, std::vector<std::uint64_t>{});
  for (const char* path : {"/nonexistent/archive.pak", "/", "/dev/null"}) {
    EXPECT_TRUE(said(vadero_test_path(path, 1, nullptr, nullptr, nullptr)).starts_with("5 "))
        << path;
  }
  EXPECT_EQ(said(vadero_test_path(nullptr, 1, nullptr, nullptr, nullptr)), "2 a null pointer");
}

TEST(LibraryThreadsTest, EightThreadsReadOneArchiveAtOnce) {
  HandMadeArchive made;
  constexpr int kFiles = 64;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // File i holds 1000 * i copies of a letter and then its number, so no two are alike: file 0 is
    // just "0", and file 63 has 63002 bytes. A read that got another file's data would be noticed.
    contents.push_back(std::string(1000 * i, static_cast<char>('a' + i % 26)) + std::to_string(i));
    made.file("f" + std::to_string(i), contents.back());
  }
  std::string broken = blockOf("broken");
  // Bytes 0 to 3 of a block are the size prefix and 4 and 5 the zlib header, so byte 6 is the
  // first of the deflate data.
  broken[6] = static_cast<char>(broken[6] ^ 0x55);
  made.fileOfBlock("broken", broken);
  const std::string bytes = made.bytes(kFiles + 1);
  const InMemory archive(bytes);
  std::vector<std::thread> threads;
  // Each thread counts in an element of its own, so the counters need no lock, and they are read
  // after all the threads are joined.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread's number is captured by value because the loop goes on changing it. The rest is
    // shared by reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kFiles; ++i) {
          // Thread t starts 8 * t files further on, so the threads read different files at the
          // same moment and still come to all 64.
          const int file = (i + t * 8) % kFiles;
          const std::string expected = "= " + contents[file];
          if (readWhole(archive.get(), file) != expected) ++wrong[t];
          if (readStreamed(archive.get(), file, 100 + t) != expected) ++wrong[t];
          // The broken file is entry 64, after the sound ones. Reading it in between checks that
          // failures in one thread do not disturb the reads of the others.
          if (readWhole(archive.get(), kFiles).starts_with("=")) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace vadero::test
