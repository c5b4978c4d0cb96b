/*
 * Feeds small archives built in memory to the table reader and compares the records and problems
 * that come out. The archive is opened first, and a header that cannot be used ends it there;
 * otherwise next() walks the records in table order, a directory before its children, and gives a
 * depth, a path and a verdict. Faults in the table's structure are gathered and read afterwards,
 * while a bad name refuses only its entry and what lies below it. readAll() turns all this into
 * lines of text, so that a case is a list of strings.
 */
#include "archive/table_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archive_bytes.hpp"

namespace vadero {
namespace {

using test::bigEndian32;
using test::directoryRecord;
using test::fileRecord;

// An archive with no data blocks whose table is these bytes.
std::string withTable(const std::string& table) { return test::header(20) + table; }

// What the reader makes of an archive: one line per record ("DEPTH PATH", and its verdict
// when it is not sound), then one per problem.
std::vector<std::string> readAll(const std::string& archive) {
  MemorySource source(archive);
  const OpenedArchive opened = openArchive(source);
  if (opened.fatal) return {"fatal: " + opened.fatal->reason};
  TableReader table(source, opened.header);
  std::vector<std::string> seen;
  while (table.next()) {
    std::string line = std::to_string(table.depth()) + " " + std::string(table.path());
    if (table.verdict() == Verdict::Refused) line += " refused: " + table.refusal();
    if (table.verdict() == Verdict::InsideRefused) line += " inside";
    seen.push_back(line);
  }
  // Asked for only after next() has returned false, since missing entries are known only once the
  // table has ended.
  table.forEachProblem([&](const ArchiveProblem& problem) {
    seen.push_back("problem " + (problem.wholeArchive ? "ARCHIVE" : problem.path) + ": " +
                   problem.reason);
  });
  return seen;
}

TEST(TableReaderTest, ReadsTheTreeAndEveryStructuralFault) {
  struct Case {
    std::string what;
    std::string archive;
    std::vector<std::string> expected;
  };
  // The data offsets follow on, 20 + 17 = 37, though the archive holds no such data. The reader
  // still lists the records without a problem, so it does not check where their data lies.
  const std::string workedTable =
      bigEndian32(2) + fileRecord("a", 20, 17) + directoryRecord("d", 1) + fileRecord("b", 37, 19);
  const std::string cutRecord = fileRecord("a", 20, 12);
  // The table starts at offset 20 and its count takes 4 bytes, so the first record is at 24. The
  // record of "a" is 23 bytes long, so a second one cut after 10 bytes is reported where it
  // starts, at 47. Counts are taken at their word: a directory claiming 2^32 - 1 entries takes in
  // "x" as well, which leaves 4294967294 missing in d/ and one at the root. Missing entries are
  // told from the deepest directory outwards. A file's own child count is ignored, even when it is
  // 5.
  const std::vector<Case> cases = {
      {"the worked example", withTable(workedTable), {"0 a", "0 d", "1 d/b"}},
      {"nothing packed", withTable(bigEndian32(0)), {}},
      {"empty directories",
       withTable(bigEndian32(2) + directoryRecord("e", 0) + directoryRecord("f", 1) +
                 directoryRecord("g", 0)),
       {"0 e", "0 f", "1 f/g"}},
      {"a file's child count stands for no children",
       withTable(bigEndian32(2) + test::fileRecord("a", 20, 12).substr(0, 19) + bigEndian32(5) +
                 fileRecord("b", 32, 12)),
       {"0 a", "0 b"}},
      {"a root count larger than the records",
       withTable(bigEndian32(3) + fileRecord("a", 20, 12)),
       {"0 a", "problem ARCHIVE: the table ends with 2 of its 3 root entries missing"}},
      {"a child count of 2^32 - 1",
       withTable(bigEndian32(2) + directoryRecord("d", 0xFFFF'FFFFu) + fileRecord("x", 20, 12)),
       {"0 d", "1 d/x",
        "problem d/: the table ends with 4294967294 of its 4294967295 entries missing",
        "problem ARCHIVE: the table ends with 1 of its 2 root entries missing"}},
      {"entries missing at every depth",
       withTable(bigEndian32(2) + directoryRecord("dd", 2) + directoryRecord("e", 3) +
                 fileRecord("x", 20, 12)),
       {"0 dd", "1 dd/e", "2 dd/e/x",
        "problem dd/e/: the table ends with 2 of its 3 entries missing",
        "problem dd/: the table ends with 1 of its 2 entries missing",
        "problem ARCHIVE: the table ends with 1 of its 2 root entries missing"}},
      {"a record cut short",
       withTable(bigEndian32(2) + fileRecord("a", 20, 12) + cutRecord.substr(0, 10)),
       {"0 a", "problem ARCHIVE: the table is cut short at offset 47"}},
      {"a root count cut short",
       withTable("\0\0"),
       {"problem ARCHIVE: the table is cut short at offset 20"}},
      {"a table offset at the end of the file",
       test::header(20),
       {"problem ARCHIVE: the table is cut short at offset 20"}},
      {"bytes after the table",
       withTable(bigEndian32(0) + "xyz"),
       {"problem ARCHIVE: 3 bytes after the table"}},
      {"an unknown record type",
       withTable(bigEndian32(1) + "\1a\2"),
       {"problem ARCHIVE: the record at offset 24 has the unknown type 2"}},
      {"a file too short for the header",
       "RAZOZOZU",
       {"fatal: too short for an archive (8 bytes)"}},
      {"an empty file", "", {"fatal: too short for an archive (0 bytes)"}},
      {"another format", "PK\3\4" + std::string(40, '\0'), {"fatal: not a RAZOZOZU archive"}},
      {"a table offset inside the header",
       test::header(19) + bigEndian32(0),
       {"fatal: the table offset 19 lies inside the header"}},
      {"a table offset past the end",
       test::header(25) + bigEndian32(0),
       {"fatal: the table offset 25 lies past the end of the file (24 bytes)"}},
      {"a table offset past 2^63",
       test::header(~0ull) + bigEndian32(0),
       {"fatal: the table offset 18446744073709551615 lies past the end of the file (24 bytes)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.archive), c.expected) << c.what;
}

TEST(TableReaderTest, RefusesUnsafeAndRepeatedNamesWithTheirSubtrees) {
  // Each directory is followed directly by its children, so the 6 counts only the root's own
  // entries: "..", "x/y", "a" three times and "d". The first "a" stands and the later ones are
  // refused, file or directory alike; the "a" in d/ is accepted, as names are compared within one
  // directory. The name with the NUL is given its length, or the string would end after the "n".
  const std::string archive =
      withTable(bigEndian32(6) + directoryRecord("..", 1) + fileRecord("passwd", 20, 12) +
                directoryRecord("x/y", 1) + directoryRecord("z", 0) + fileRecord("a", 20, 12) +
                fileRecord("a", 20, 12) + directoryRecord("a", 0) + directoryRecord("d", 3) +
                fileRecord("a", 20, 12) + fileRecord("", 20, 12) +
                fileRecord(std::string("n\0l", 3), 20, 12));
  EXPECT_EQ(readAll(archive),
            (std::vector<std::string>{
                "0 .. refused: the name is \"..\"",
                "1 ../passwd inside",
                "0 x/y refused: the name holds \"/\"",
                "1 x/y/z inside",
                "0 a",
                "0 a refused: its directory already holds an entry of that name",
                "0 a refused: its directory already holds an entry of that name",
                "0 d",
                "1 d/a",
                "1 d/(entry 2) refused: the name is empty",
                "1 d/n" + std::string(1, '\0') + "l refused: the name holds a NUL byte",
            }));
}

// An empty name cannot stand in a path: the entry, and what lies below it, are named by its
// place in its directory, wherever it is.
TEST(TableReaderTest, NamesAnEntryWithAnEmptyNameByItsPlace) {
  struct Case {
    std::string what;
    std::string table;
    std::vector<std::string> expected;
  };
  const std::string refused = " refused: the name is empty";
  // Places count from 1 and only among a directory's own entries: "e" lies inside entry 2 of d/,
  // so the next empty name there is entry 3. The place also stands in for the name in the paths of
  // children and of problems.
  const std::vector<Case> cases = {
      {"a file at the root",
       bigEndian32(2) + fileRecord("a", 20, 12) + fileRecord("", 20, 12),
       {"0 a", "0 (entry 2)" + refused}},
      {"a directory at the root, with its subtree",
       bigEndian32(2) + directoryRecord("", 1) + fileRecord("f", 20, 12) + fileRecord("b", 20, 12),
       {"0 (entry 1)" + refused, "1 (entry 1)/f inside", "0 b"}},
      {"a directory below the root, and a file after it",
       bigEndian32(1) + directoryRecord("d", 3) + fileRecord("a", 20, 12) + directoryRecord("", 1) +
           directoryRecord("e", 0) + fileRecord("", 20, 12),
       {"0 d", "1 d/a", "1 d/(entry 2)" + refused, "2 d/(entry 2)/e inside",
        "1 d/(entry 3)" + refused}},
      {"a directory the table ends in",
       bigEndian32(1) + directoryRecord("d", 1) + directoryRecord("", 2) + fileRecord("f", 20, 12),
       {"0 d", "1 d/(entry 1)" + refused, "2 d/(entry 1)/f inside",
        "problem d/(entry 1)/: the table ends with 1 of its 2 entries missing"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(withTable(c.table)), c.expected) << c.what;
}

// Past the few names a directory's names are compared with one by one, and around a
// subdirectory that holds the same names.
TEST(TableReaderTest, RepeatedNamesAreFoundInLargeDirectoriesAndOnlyThere) {
  std::string names;
  std::vector<std::string> expected;
  // The root's 20 files come first, then d with the same 20 names, then the rest of both. The
  // reader has to keep the root's names while it is inside d, or the f3 that comes after would
  // pass as new.
  for (const std::string directory : {"", "d/"}) {
    for (int i = 0; i < 20; ++i) {
      names += fileRecord("f" + std::to_string(i), 20, 12);
      expected.push_back(std::to_string(directory.size() / 2) + " " + directory + "f" +
                         std::to_string(i));
    }
    if (directory.empty()) {
      names += directoryRecord("d", 21);
      expected.push_back("0 d");
    }
  }
  const std::string again = " refused: its directory already holds an entry of that name";
  // f19 fills d's count of 21, so f3 and the second d belong to the root again and bring it to 20
  // + 1 + 2 = 23 entries.
  names += fileRecord("f19", 20, 12) + fileRecord("f3", 20, 12) + directoryRecord("d", 0);
  expected.insert(expected.end(), {"1 d/f19" + again, "0 f3" + again, "0 d" + again});
  EXPECT_EQ(readAll(withTable(bigEndian32(23) + names)), expected);
}

TEST(TableReaderTest, SkippedDirectoryBringsItsSubtreeAsInsideRefused) {
  const std::string archive =
      withTable(bigEndian32(2) + directoryRecord("d", 2) + directoryRecord("e", 1) +
                fileRecord("f", 20, 12) + fileRecord("g", 20, 12) + fileRecord("h", 20, 12));
  MemorySource source(archive);
  const OpenedArchive opened = openArchive(source);
  ASSERT_FALSE(opened.fatal);
  TableReader table(source, opened.header);
  std::vector<std::string> seen;
  while (table.next()) {
    seen.push_back(std::string(table.path()) +
                   (table.verdict() == Verdict::InsideRefused ? " inside" : ""));
    // Has to come while d/e is the current record, before next() moves on. The file below it still
    // comes out of next(), marked as if its directory had been refused; d/g and h lie outside that
    // subtree and are not touched.
    if (table.path() == "d/e") table.skipChildren();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "d/e", "d/e/f inside", "d/g", "h"}));
  // Skipping is the caller's choice and no fault of the archive, so the table still counts as
  // sound.
  EXPECT_TRUE(table.sound());
}

}  // namespace
}  // namespace vadero
