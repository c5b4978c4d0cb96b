#include "archive/directory_paths.hpp"

#include <string>

namespace vadero {

void DirectoryPaths::follow(const TableReader& table) {
  pathEnds_.resize(table.depth());
  if (made_.size() > pathEnds_.size()) made_.resize(pathEnds_.size());
  if (table.entry().isDirectory) pathEnds_.push_back(table.path().size());
}

SharedPath DirectoryPaths::directoryOf(const TableReader& table) {
  const std::size_t depth = table.depth();
  while (made_.size() < depth) {
    const std::size_t level = made_.size();
    const std::size_t begin = level > 0 ? pathEnds_[level - 1] + 1 : 0;
    const SharedPath above = level > 0 ? made_.back() : SharedPath();
    made_.push_back(above.child(table.path().substr(begin, pathEnds_[level] - begin)));
  }
  return depth > 0 ? made_[depth - 1] : SharedPath();
}

std::string DirectoryPaths::shownDirectory(const TableReader& table, std::size_t level) const {
  return std::string(table.path().substr(0, pathEnds_[level])) + "/";
}

}  // namespace vadero
