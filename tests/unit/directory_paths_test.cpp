/*
 * Walks small archive tables built in memory with a TableReader and checks the directory paths
 * DirectoryPaths gives along the way. Each entry, directory or file, is passed to follow() right
 * after the reader reaches it, since a path is asked for only once the walk so far is known. One
 * test keeps a SharedPath per file and turns them into text after the walk; the other stops at a
 * nested file and asks for the directories above it by level.
 */
#include "archive/directory_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/table_reader.hpp"
#include "tests/support/archive_bytes.hpp"

namespace vadero {
namespace {

using test::bigEndian32;
using test::directoryRecord;
using test::fileRecord;

void follow(DirectoryPaths& paths, const TableReader& reader) {
  paths.follow(reader.depth(), reader.entry().isDirectory, reader.path().size());
}

// The paths each file's directory gave, with the file's name below, read once the whole
// table is walked: each must still be the one its file had.
std::vector<std::string> filePathsAfterTheWalk(const std::string& table) {
  const std::string archive = test::header(20) + table;
  MemorySource source(archive);
  const OpenedArchive opened = openArchive(source);
  TableReader reader(source, opened.header);
  DirectoryPaths paths;
  std::vector<std::pair<SharedPath, std::string>> files;
  while (reader.next()) {
    follow(paths, reader);
    if (!reader.entry().isDirectory) {
      // The directory is asked for while the reader still stands on the file, and the name is
      // copied because the reader moves on.
      files.emplace_back(paths.directoryOf(reader.path(), reader.depth()),
                         std::string(reader.pathName()));
    }
  }
  std::vector<std::string> texts;
  for (const auto& [directory, name] : files) texts.push_back(directory.text(name));
  return texts;
}

TEST(DirectoryPaths, EachFileKeepsItsDirectorysPathAsTheWalkGoesOn) {
  struct Case {
    std::string what;
    std::string table;
    std::vector<std::string> expected;
  };
  // The number opening a table counts the root's entries, a directory record's number those
  // directly inside it. In the second case the root's 3 are a, r and e, and a's 3 are b, g and c,
  // so g comes out as "a/g" once b is left.
  const std::vector<Case> cases = {
      {"files in the root",
       bigEndian32(2) + fileRecord("a", 20, 0) + fileRecord("b", 20, 0),
       {"a", "b"}},
      {"down, back up and down a sibling",
       bigEndian32(3) + directoryRecord("a", 3) + directoryRecord("b", 1) + fileRecord("f", 20, 0) +
           fileRecord("g", 20, 0) + directoryRecord("c", 1) + fileRecord("h", 20, 0) +
           fileRecord("r", 20, 0) + directoryRecord("e", 0),
       {"a/b/f", "a/g", "a/c/h", "r"}},
      {"directories with no file asked for first",
       bigEndian32(1) + directoryRecord("a", 1) + directoryRecord("b", 1) +
           directoryRecord("c", 2) + fileRecord("f", 20, 0) + directoryRecord("d", 1) +
           fileRecord("g", 20, 0),
       {"a/b/c/f", "a/b/c/d/g"}},
      {"a directory with an empty name, shown by its place",
       bigEndian32(1) + directoryRecord("a", 2) + fileRecord("f", 20, 0) + directoryRecord("", 1) +
           fileRecord("g", 20, 0),
       {"a/f", "a/(entry 2)/g"}},
  };
  for (const Case& c : cases) EXPECT_EQ(filePathsAfterTheWalk(c.table), c.expected) << c.what;
}

TEST(DirectoryPaths, ShowsADirectoryOnTheWayByItsLevel) {
  const std::string archive = test::header(20) + bigEndian32(1) + directoryRecord("top", 1) +
                              directoryRecord("mid", 1) + fileRecord("f", 20, 0);
  MemorySource source(archive);
  TableReader reader(source, openArchive(source).header);
  DirectoryPaths paths;
  while (reader.next() && reader.depth() < 2) follow(paths, reader);
  // The loop stops on f, at depth 2, before following it, so f is followed here.
  follow(paths, reader);
  EXPECT_EQ(paths.shownDirectory(reader.path(), 0), "top/");
  EXPECT_EQ(paths.shownDirectory(reader.path(), 1), "top/mid/");
}

}  // namespace
}  // namespace vadero
