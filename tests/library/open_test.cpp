// The library's statuses, opening, entries and look-up, called as a program
// that links it would, with archives made to do harm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/library/library_support.hpp"
#include "tests/support/archive_bytes.hpp"
#include "tests/support/cases.hpp"
#include "vadero/vadero.h"

namespace vadero::test {
namespace {

using namespace std::string_literals;

// One archive and its expected text. The test tells the two meanings of the text apart by whether
// the plain open succeeds, so a case needs no flag for it.
struct HostileCase : NamedCase {
  std::string archive;
  std::string walked;  // what walk() gives, or the open's status
};

std::vector<HostileCase> hostileCases() {
  const std::string sound = blockOf("contents");
  const std::string badAdler = blockWithBadAdler("contents");
  const HandMadeArchive sharing = recordsSharingOneBlock();
  // Two sound files that serve two cases. Dropping the last 5 bytes cuts into the table's last
  // record, so "ok" can still be read while "lost" disappears from the walk.
  HandMadeArchive ok;
  ok.file("ok", "sound").file("lost", "after the cut");
  const std::string whole = ok.bytes(2);
  std::string nonzero = whole;
  // Byte 19 is the last of the header bytes 16 to 19, so a check that stopped short of the whole
  // word would miss it.
  nonzero[19] = 1;
  // Expected lines follow walk(): a status on an entry's line spoils that entry alone, while a
  // "table:" line speaks of the table as a whole. Missing entries are counted as claimed less
  // found, so a directory claiming 4294967295 with one child lacks 4294967294. In the nested cut,
  // c claims 3 and has f, which leaves 2 missing; a claims 2 and has b, which leaves 1; the root
  // claims 2 and has a, which leaves 1. The innermost directory is told first, and b, which is
  // complete, gets no line.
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

class HostileArchiveTest : public testing::TestWithParam<HostileCase> {};

// Opens the archive leniently and compares the whole walk, so an entry that is wrongly refused
// shows up just as one wrongly read does. It then opens the same bytes again strictly, to tie the
// strict answer to the table problems found the first time.
TEST_P(HostileArchiveTest, EveryEntryIsReadOrRefusedWithItsReason) {
  const HostileCase& c = GetParam();
  vadero_archive* raw = nullptr;
  if (vadero_status* status = vadero_open_memory(c.archive.data(), c.archive.size(), 0, &raw)) {
    // A failed open must leave the pointer null, since nothing here would close an archive handed
    // back beside a status.
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(said(status), c.walked);
    return;
  }
  const Archive archive(raw);
  EXPECT_EQ(walk(archive.get()), c.walked);
  // A strict open refuses exactly the archives whose table has problems.
  const bool problems = vadero_table_problem_count(archive.get()) > 0;
  vadero_archive* strict = nullptr;
  // Problems of single entries do not count here: the case with ".." walks with refused entries
  // but has no table line, so its strict open must succeed, whereas 5 stray bytes after the table
  // must make it fail.
  const Status refused(
      vadero_open_memory(c.archive.data(), c.archive.size(), VADERO_OPEN_STRICT, &strict));
  // One call serves both outcomes, because closing a null archive is allowed. The status lives on
  // in refused, so it can still be compared afterwards.
  vadero_close(strict);
  EXPECT_EQ(refused != nullptr, problems);
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest, testing::ValuesIn(hostileCases()), caseName);

// Checks the links between entries against the fixed indexes of nestedArchive(). Table order puts
// a directory directly before its contents, so parent, child and sibling can be worked out by hand
// from the list of records.
TEST(LibraryEntriesTest, TheTableIsWalkedByIndexParentAndSibling) {
  const InMemory archive(nestedArchive());
  vadero_archive* a = archive.get();
  // The exact count is asserted first, because the checks below use fixed indexes up to 6 and take
  // 7 as the first one past the end.
  ASSERT_EQ(vadero_entry_count(a), 7u);
  std::vector<std::string> roots;
  for (vadero_entry e = vadero_first_child(a, VADERO_ROOT); e != VADERO_NO_ENTRY;
       e = vadero_next_sibling(a, e))
    roots.push_back(vadero_entry_name(a, e, nullptr));
  EXPECT_EQ(roots, (std::vector<std::string>{"top", "data", "empty"}));
  EXPECT_EQ(vadero_first_child(a, 1), 2u);
  // The sibling of levels at 2 is readme at 5: the step must pass over the two files at 3 and 4
  // that lie inside levels.
  EXPECT_EQ(vadero_next_sibling(a, 2), 5u);
  // An empty directory and a file both answer with no entry, so a caller can ask for a first child
  // without looking at the kind beforehand.
  EXPECT_EQ(vadero_first_child(a, 6), VADERO_NO_ENTRY);
  EXPECT_EQ(vadero_first_child(a, 0), VADERO_NO_ENTRY);  // a file
  EXPECT_EQ(vadero_parent(a, 3), 2u);
  EXPECT_EQ(vadero_parent(a, 1), VADERO_ROOT);
  // The depth counts the directories above an entry: zone2.bin has data and levels over it, which
  // gives 2.
  EXPECT_EQ(vadero_entry_depth(a, 4), 2u);
  EXPECT_EQ(vadero_entry_kind(a, 2), VADERO_KIND_DIRECTORY);
  EXPECT_EQ(vadero_entry_kind(a, 3), VADERO_KIND_FILE);
  // Seven entries end at index 6, so 7 is just out of range and must give the kind for no entry.
  EXPECT_EQ(vadero_entry_kind(a, 7), VADERO_KIND_NONE);
  EXPECT_EQ(pathOf(a, 4), "data/levels/zone2.bin");
  // A stored block begins with a size prefix of 4 bytes, so a file with contents must take up more
  // than that. A directory has no block and gives 0.
  EXPECT_GT(vadero_entry_stored_size(a, 4), 4u);
  EXPECT_EQ(vadero_entry_stored_size(a, 2), 0u);
  uint64_t size = 0;
  EXPECT_EQ(said(vadero_file_size(a, 4, &size)), "ok");
  EXPECT_EQ(size, 300000u);

  // Five bytes cannot hold the 21 characters of data/levels/zone1.bin. The call must fail and
  // still report the full length, which is what pathOf() relies on to size its buffer.
  char small[5];
  size_t length = 0;
  // The temporary Status lives until the end of the whole expression, so the code is read before
  // the status is freed.
  EXPECT_EQ(vadero_status_code(Status(vadero_entry_path(a, 3, small, sizeof small, &length)).get()),
            VADERO_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, std::string("data/levels/zone1.bin").size());
  // The buffer is too small here as well, but an index that does not exist must be what is
  // reported.
  EXPECT_EQ(said(vadero_entry_path(a, 9, small, sizeof small, &length)), "2 no such entry");
}

// Paths are matched exactly, from the root down. A leading, trailing or doubled slash is not
// tidied away, a bare "readme" does not find data/readme, and a file such as top has nothing below
// it.
TEST(LibraryLookupTest, PathsFindTheirEntriesAndNothingElse) {
  const InMemory archive(nestedArchive());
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
    // Set afresh for each path, so an index left by an earlier look-up cannot pass for the answer
    // to this one.
    vadero_entry entry = VADERO_NO_ENTRY;
    vadero_status* status = vadero_lookup(archive.get(), c.path.data(), c.path.size(), &entry);
    // said() turns a null status into "ok", so success is handled apart here to give the index
    // instead.
    EXPECT_EQ(status ? said(status) : std::to_string(entry), c.found) << c.path;
  }
}

// The four records get the indexes 0 to 3. The second dup is refused for its name, and x at 3 has
// a sound name but sits in a refused directory, so neither may be reached by a path.
TEST(LibraryLookupTest, RefusedNamesAreNotFoundAndTheFirstOfTwinsIs) {
  const InMemory archive(HandMadeArchive()
                             .file("dup", "first")
                             .file("dup", "second")
                             .directory("..", 1)
                             .file("x", "inside")
                             .bytes(3));
  vadero_entry entry = VADERO_NO_ENTRY;
  EXPECT_EQ(said(vadero_lookup(archive.get(), "dup", 3, &entry)), "ok");
  // Index 0 is the first dup. Getting 1 would mean that the look-up had let the refused twin take
  // the name's place.
  EXPECT_EQ(entry, 0u);
  EXPECT_EQ(vadero_status_code(Status(vadero_lookup(archive.get(), "../x", 4, &entry)).get()),
            VADERO_NOT_FOUND);
}

// Names are plain bytes to the look-up: spaces, UTF-8, bytes that are not UTF-8, backslashes,
// control bytes and 255 letters must all come through unchanged.
TEST(LibraryLookupTest, OddButSoundNamesAreFoundByteForByte) {
  const std::vector<std::string> names = {
      "with space", "caf\xc3\xa9",         "\xff\xfe", "back\\slash", "...", ".hidden",
      "a.",         std::string(255, 'n'), "\x01\x1f", "CON"};
  HandMadeArchive made;
  // The directory claims as many records as there are names. With a smaller count, the later files
  // would fall outside d and their paths would not be found.
  made.directory("d", static_cast<std::uint32_t>(names.size()));
  for (const std::string& name : names) made.file(name, name);
  const InMemory archive(made.bytes(1));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = "d/" + names[i];
    vadero_entry entry = VADERO_NO_ENTRY;
    ASSERT_EQ(said(vadero_lookup(archive.get(), path.data(), path.size(), &entry)), "ok") << path;
    // The directory d takes index 0, so the name at position i in the list is entry i + 1.
    EXPECT_EQ(entry, i + 1);
    // A file holds its own name as contents, so a look-up that led to a neighbour would show up in
    // the bytes too.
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

// Crowds one directory with 2000 names and spreads one name over 2000 directories, so a look-up
// must tell entries apart by parent and name together. Index 0 is many, its files are 1 to 2000,
// and then come pairs of a directory and its file.
TEST(LibraryLookupTest, OneNameInManyDirectoriesAndManyNamesInOneAreAllFound) {
  HandMadeArchive made;
  constexpr int kDirectories = 2000;
  made.directory("many", kDirectories);
  for (int i = 0; i < kDirectories; ++i) made.file("f" + std::to_string(i), "");
  for (int i = 0; i < kDirectories; ++i)
    made.directory("d" + std::to_string(i), 1).file("same", "");
  // The root holds many and the 2000 directories after it, 2001 entries in all; the files belong
  // to their directories and are not counted.
  const InMemory archive(made.bytes(1 + kDirectories));
  for (int i = 0; i < kDirectories; ++i) {
    vadero_entry entry = VADERO_NO_ENTRY;
    const std::string inMany = "many/f" + std::to_string(i);
    ASSERT_EQ(said(vadero_lookup(archive.get(), inMany.data(), inMany.size(), &entry)), "ok");
    EXPECT_EQ(entry, static_cast<vadero_entry>(1 + i));
    const std::string same = "d" + std::to_string(i) + "/same";
    ASSERT_EQ(said(vadero_lookup(archive.get(), same.data(), same.size(), &entry)), "ok");
    // Directory d0 is entry 2001 and its file 2002; d1 is 2003 and its file 2004. The last file,
    // in d1999, is therefore 6000.
    EXPECT_EQ(entry, static_cast<vadero_entry>(1 + kDirectories + 2 * i + 1));
  }
}

TEST(LibraryOpenTest, PathDescriptorAndMemoryOpenTheSameArchive) {
  const std::string bytes = nestedArchive();
  const std::string path = testing::TempDir() + "/library_open_test.pak";
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
  // stream could still hold bytes back when the archive is opened below.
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
  // The walks hold paths, contents and problems, so equal text means that the three ways of
  // opening agree on the archive. The memory copy is the yardstick because no file stands behind
  // it.
  EXPECT_EQ(walk(first.get()), walk(third.get()));
  EXPECT_EQ(walk(second.get()), walk(third.get()));
  std::remove(path.c_str());
}

// Goes through sources that cannot give an archive: a missing path, a directory, a device, a bad
// descriptor and a null pointer with a length. The system's refusals have code 5, while the null
// pointer is the caller's mistake and has code 2.
TEST(LibraryOpenTest, WhatIsNoArchiveFileIsNotOpened) {
  vadero_archive* archive = nullptr;
  EXPECT_EQ(said(vadero_open_path("/nonexistent/archive.pak", 0, &archive)),
            "5 cannot be opened: No such file or directory");
  EXPECT_EQ(said(vadero_open_path("/", 0, &archive)), "5 cannot be opened: Is a directory");
  EXPECT_EQ(said(vadero_open_path("/dev/null", 0, &archive)),
            "5 cannot be opened: not a regular file");
  EXPECT_EQ(said(vadero_open_descriptor(-1, 0, &archive)),
            "5 cannot be opened: Bad file descriptor");
  EXPECT_EQ(said(vadero_open_memory(nullptr, 4, 0, &archive)), "2 a null pointer");
  // One variable serves the five failed opens, so a single check at the end shows that none of
  // them left a pointer in it.
  EXPECT_EQ(archive, nullptr);
  // Closing and freeing null must do nothing, which lets cleanup code run without a test for null.
  vadero_close(nullptr);
  vadero_status_free(nullptr);
}

}  // namespace
}  // namespace vadero::test
