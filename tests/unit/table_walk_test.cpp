/*
 * Builds small archives in memory, walks their tables and compares one text line per yielded entry
 * with an expected list. The helper opens the bytes, steps the walk until next() returns false,
 * and writes down depth, shown path and refusal. The cases thus cover nesting, refused names and
 * skipping through one path.
 */
#include "unvadero/table_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archive_bytes.hpp"

namespace vadero::unvadero {
namespace {

using test::bigEndian32;
using test::directoryRecord;
using test::fileRecord;

// "DEPTH PATH", and what refuses the entry, for each entry the walk yields; directories
// named "skip" have their children skipped.
std::vector<std::string> walked(const std::string& table) {
  const std::string archive = test::header(20) + table;
  vadero_archive* opened = nullptr;
  EXPECT_EQ(vadero_open_memory(archive.data(), archive.size(), 0, &opened), nullptr);
  std::vector<std::string> lines;
  TableWalk walk(opened);
  // next() comes before the first read, since the walk starts ahead of its first entry.
  while (walk.next()) {
    std::string line = std::to_string(walk.depth()) + " " + walk.shownPath();
    if (walk.insideRefused()) line += " inside";
    if (walk.refusal()) line += " " + *walk.refusal();
    // Skipping is asked while the walk still stands on the directory, before the next next(). The
    // entries below are yielded all the same, marked as inside: "skip" is followed by "1 skip/in/
    // inside".
    if (walk.name() == "skip") walk.skipChildren();
    lines.push_back(line);
  }
  vadero_close(opened);
  return lines;
}

TEST(TableWalk, YieldsEachEntryWithItsPathDepthAndRefusal) {
  struct Case {
    std::string what;
    std::string table;
    std::vector<std::string> expected;
  };
  // Records lie depth first, and each directory's number counts its direct children. In the first
  // case "a" holds two, "b" and "g", and "b" holds one, "f". So the walk climbs from depth 2 to 1
  // for "g", then to 0 for "r", the second root entry.
  const std::vector<Case> cases = {
      {"down and back up",
       bigEndian32(2) + directoryRecord("a", 2) + directoryRecord("b", 1) + fileRecord("f", 20, 0) +
           fileRecord("g", 20, 0) + fileRecord("r", 20, 0),
       {"0 a/", "1 a/b/", "2 a/b/f", "1 a/g", "0 r"}},
      {"an empty name shown by its place",
       bigEndian32(1) + directoryRecord("a", 2) + fileRecord("f", 20, 0) + fileRecord("", 20, 0),
       {"0 a/", "1 a/f", "1 a/(entry 2) refused: the name is empty"}},
      {"inside a refused directory",
       bigEndian32(2) + directoryRecord("..", 1) + fileRecord("x", 20, 0) +
           fileRecord("after", 20, 0),
       {"0 ../ refused: the name is \"..\"", "1 ../x inside", "0 after"}},
      {"a name twice",
       bigEndian32(2) + directoryRecord("d", 1) + fileRecord("x", 20, 0) + fileRecord("d", 20, 0),
       {"0 d/", "1 d/x", "0 d refused: its directory already holds an entry of that name"}},
      {"children skipped",
       bigEndian32(2) + directoryRecord("skip", 1) + directoryRecord("in", 1) +
           fileRecord("deep", 20, 0) + fileRecord("next", 20, 0),
       {"0 skip/", "1 skip/in/ inside", "2 skip/in/deep inside", "0 next"}},
  };
  for (const Case& c : cases) EXPECT_EQ(walked(c.table), c.expected) << c.what;
}

}  // namespace
}  // namespace vadero::unvadero
