#include "archive/held_directories.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace vadero {

HeldDirectories::HeldDirectories(std::unique_ptr<platform::Directory> root, std::size_t budget)
    : root_(std::move(root)), capacity_(std::max<std::size_t>(budget, 2) - 1) {}

void HeldDirectories::enter(std::string name, std::unique_ptr<platform::Directory> directory,
                            bool viaLink) {
  const platform::FileId id = directory->id();
  levels_.push_back(Level{std::move(name), id, viaLink, nullptr});
  hold(levels_.size() - 1, std::move(directory));
}

void HeldDirectories::leaveTo(std::size_t depth) {
  if (depth >= levels_.size()) return;
  // The levels left go, but for the nearest one held below the new deepest,
  // kept to climb from if that is the shorter way.
  std::shared_ptr<const platform::Directory> below;
  std::size_t belowLevel = 0;
  while (!held_.empty() && held_.back() >= depth) {
    belowLevel = held_.back();
    below = std::move(levels_[belowLevel].handle);
    held_.pop_back();
  }
  const std::size_t deepest = depth - 1;  // when depth > 0
  const std::size_t fromAbove = held_.empty() ? depth : deepest - held_.back();
  std::unique_ptr<platform::Directory> climbed;
  if (depth > 0 && below && !levels_[deepest].handle && belowLevel - deepest <= fromAbove) {
    climbed = climbTo(deepest, std::move(below), belowLevel);
  }
  below.reset();
  levels_.resize(depth);
  if (climbed) hold(deepest, std::move(climbed));
}

// Opens `level` as ".." of ".." ... of `from`, the level `fromLevel` below
// it: nothing unless each step finds the level recorded above, which a level
// entered through a link never does. Only one step's handle is open at a time
// besides `from`, which is let go once climbed from.
std::unique_ptr<platform::Directory> HeldDirectories::climbTo(
    std::size_t level, std::shared_ptr<const platform::Directory> from, std::size_t fromLevel) {
  std::unique_ptr<platform::Directory> reached;
  for (std::size_t at = fromLevel; at > level; --at) {
    if (levels_[at].viaLink) return nullptr;
    const platform::Directory& child = reached ? *reached : *from;
    auto parent = child.openParent();
    if (!parent || parent.value()->id() != levels_[at - 1].id) return nullptr;
    ++reopened_;
    reached = std::move(parent.value());
    from.reset();
  }
  return reached;
}

const platform::Directory* HeldDirectories::deepest() { return shareDeepest().get(); }

std::shared_ptr<const platform::Directory> HeldDirectories::shareDeepest() {
  const std::size_t depth = levels_.size();
  if (depth == 0) return root_;
  if (levels_[depth - 1].handle) return levels_[depth - 1].handle;
  // The levels below the nearest one held, opened again one after the other.
  for (std::size_t level = held_.empty() ? 0 : held_.back() + 1; level < depth; ++level) {
    const platform::Directory& parent = level == 0 ? *root_ : *levels_[level - 1].handle;
    auto opened = parent.openChild(levels_[level].name, levels_[level].viaLink);
    if (!opened || opened.value()->id() != levels_[level].id) {
      leaveTo(level);
      return nullptr;
    }
    ++reopened_;
    hold(level, std::move(opened.value()));
  }
  return levels_[depth - 1].handle;
}

// The level becomes the deepest held; it is never let go before a deeper one
// is held, as the next level is opened from it.
void HeldDirectories::hold(std::size_t level, std::unique_ptr<platform::Directory> directory) {
  levels_[level].handle = std::move(directory);
  held_.push_back(level);
  letGoOfTheSpare();
}

// w: the largest that keeps what keeps() keeps within the capacity. Levels up
// to 2w - 1 from the deepest are kept, then w levels, one in 2, for the next
// 2w, w levels, one in 4, for the next 4w, and so on: (2 + k) w levels for a
// path shorter than 2^(k+1) w.
std::size_t HeldDirectories::window() const {
  const std::size_t depth = levels_.size();
  for (std::size_t tiers = 0;; ++tiers) {
    const std::size_t w = capacity_ / (2 + tiers);
    if (w == 0) return 1;  // not enough for the rule: the shallowest go first
    if (tiers + 1 >= 64 || (depth >> (tiers + 1)) < w) return w;
  }
}

bool HeldDirectories::keeps(std::size_t level, std::size_t window) const {
  const std::size_t distance = levels_.size() - level;
  if (distance < 2 * window) return true;
  return level % std::bit_floor(distance / window) == 0;
}

void HeldDirectories::letGoOfTheSpare() {
  const std::size_t w = window();
  const std::size_t deepestHeld = held_.back();
  std::erase_if(held_, [&](std::size_t level) {
    if (level == deepestHeld || keeps(level, w)) return false;
    levels_[level].handle.reset();
    return true;
  });
  std::size_t excess = held_.size() > capacity_ ? held_.size() - capacity_ : 0;
  for (std::size_t k = 0; k < excess; ++k) levels_[held_[k]].handle.reset();
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(excess));
}

}  // namespace vadero
