/*
 * Keeps a stack of where each open directory's name ends, and builds shared paths from it on
 * demand, parents first.
 */
#include "archive/directory_paths.hpp"

#include <string>

namespace vadero {

void DirectoryPaths::follow(std::size_t depth, bool isDirectory, std::size_t pathLength) {
  pathEnds_.resize(depth);
  // Paths made under a directory now left must go, or directoryOf would return them for this
  // entry.
  if (made_.size() > pathEnds_.size()) made_.resize(pathEnds_.size());
  if (isDirectory) pathEnds_.push_back(pathLength);
}

SharedPath DirectoryPaths::directoryOf(std::string_view path, std::size_t depth) {
  while (made_.size() < depth) {
    const std::size_t level = made_.size();
    // In "a/bc/d" the ends are 1 and 4, so level 1 begins at 2 and gives "bc".
    const std::size_t begin = level > 0 ? pathEnds_[level - 1] + 1 : 0;
    const SharedPath above = level > 0 ? made_.back() : SharedPath();
    made_.push_back(above.child(path.substr(begin, pathEnds_[level] - begin)));
  }
  return depth > 0 ? made_[depth - 1] : SharedPath();
}

std::string DirectoryPaths::shownDirectory(std::string_view path, std::size_t level) const {
  return std::string(path.substr(0, pathEnds_[level])) + "/";
}

}  // namespace vadero
