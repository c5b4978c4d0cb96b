// The directories on a path below a root, held open so that what is made in
// them lands there however their names change meanwhile, within a budget of
// descriptors however deep the path goes.
//
// Past the budget some levels are let go: the deepest ones stay held, and
// above them ever fewer, spaced ever wider apart (at a distance of x levels
// from the deepest, roughly those whose depth is a multiple of the power of
// two nearest below x / w, w set by the budget), the topmost level always
// among them. A level let go is opened again when it is needed: going back up
// to it, as "..", from the nearest level held below it, when that is nearer
// than the one above; otherwise, or when a ".." on the way is not the level
// recorded above it (a level moved meanwhile, or one entered through a link),
// by name from the nearest level held above it, through a link only if it was
// entered through one. Whichever way, it must be the very directory it was
// (same device and inode). So going back up a path of any depth opens each
// level again about once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory.hpp"
#include "platform/file_system.hpp"

namespace vadero {

class HeldDirectories {
 public:
  // `budget`: the most directories held open at once, the root not counted
  // and one being opened counted; at least 2.
  HeldDirectories(std::unique_ptr<platform::Directory> root, std::size_t budget);

  // How many levels below the root the path has.
  std::size_t depth() const { return levels_.size(); }
  // Adds a level below the deepest: `directory`, opened as `name` in it,
  // through a link there if `viaLink`.
  void enter(std::string name, std::unique_ptr<platform::Directory> directory,
             bool viaLink = false);
  // Goes back up to `depth` levels, letting the deeper ones go.
  void leaveTo(std::size_t depth);
  // The deepest level (the root at depth 0), opened again if it was let go.
  // Nothing when a level on the way cannot be opened again or is not the
  // directory it was: the path then ends just above that level, and depth()
  // is that level's.
  const platform::Directory* deepest();
  // The same, shared with whoever works in it later: it stays open for
  // them once the path has let it go.
  std::shared_ptr<const platform::Directory> shareDeepest();

  // How many levels are held open now.
  std::size_t held() const { return held_.size(); }
  // How many times a level has been opened again.
  std::uint64_t reopened() const { return reopened_; }

 private:
  struct Level {
    std::string name;
    platform::FileId id;
    bool viaLink;
    std::shared_ptr<const platform::Directory> handle;
  };

  void hold(std::size_t level, std::unique_ptr<platform::Directory> directory);
  std::unique_ptr<platform::Directory> climbTo(std::size_t level,
                                               std::shared_ptr<const platform::Directory> from,
                                               std::size_t fromLevel);
  std::size_t window() const;
  bool keeps(std::size_t level, std::size_t window) const;
  void letGoOfTheSpare();

  std::shared_ptr<const platform::Directory> root_;
  std::size_t capacity_;  // levels held between calls: one is left for opening the next
  std::vector<Level> levels_;
  std::vector<std::size_t> held_;  // the levels held, the shallowest first
  std::uint64_t reopened_ = 0;
};

}  // namespace vadero
