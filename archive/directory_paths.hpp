// The paths of the directories down to a table's current entry, for what is
// said of an entry long after the walk has gone past it. A directory's path
// is made (as a SharedPath) only once a file in it or below it asks for it:
// a table of nested directories alone costs a number per level.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "archive/shared_path.hpp"

namespace vadero {

class DirectoryPaths {
 public:
  // Follows the table to the entry it has just read, `depth` levels below
  // the root, whose path, the names from the root down joined by '/', is
  // `pathLength` long: called for every entry.
  void follow(std::size_t depth, bool isDirectory, std::size_t pathLength);
  // The path of the directory that holds the current entry, of that path
  // and depth.
  SharedPath directoryOf(std::string_view path, std::size_t depth);
  // The path, ending in '/', of the directory at `level` (0 in the root) on
  // the way to the current entry of that path, or the entry itself.
  std::string shownDirectory(std::string_view path, std::size_t level) const;

 private:
  // The current entry's directories, itself if it is one: where each one's
  // name ends in the table's path.
  std::vector<std::size_t> pathEnds_;
  // The paths made of them, from the root's child on: always the first ones.
  std::vector<SharedPath> made_;
};

}  // namespace vadero
