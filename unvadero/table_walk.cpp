/*
 * Steps through the entries in table order, keeping one path string and a stack of the directories
 * above the current entry. next() sets everything the accessors return; skipChildren() has to be
 * called before the following next().
 */
#include "unvadero/table_walk.hpp"

namespace vadero::unvadero {

TableWalk::TableWalk(const vadero_archive* archive)
    : archive_(archive), count_(vadero_entry_count(archive)) {}

bool TableWalk::next() {
  const vadero_entry at = entry_ == VADERO_NO_ENTRY ? 0 : entry_ + 1;
  if (at >= count_) return false;
  // Pushed only now, so that depth() did not count the directory while it was itself the current
  // entry.
  if (entered_) levels_.push_back(*entered_);
  entered_.reset();
  entry_ = at;
  leaveTo(vadero_parent(archive_, entry_));
  std::size_t length = 0;
  const char* name = vadero_entry_name(archive_, entry_, &length);
  name_ = std::string_view(name, length);
  isDirectory_ = vadero_entry_kind(archive_, entry_) == VADERO_KIND_DIRECTORY;
  if (!levels_.empty()) path_ += '/';
  const std::uint32_t place = ++(levels_.empty() ? rootPlaced_ : levels_.back().placed);
  path_ += name_.empty() ? "(entry " + std::to_string(place) + ")" : std::string(name_);
  judge();
  // Skipping is inherited, so a refused directory silences its whole subtree, not just its
  // children.
  if (isDirectory_) entered_ = Level{entry_, path_.size(), 0, insideRefused_ || refusal_};
  return true;
}

// Goes back up to the directory that holds the next entry.
void TableWalk::leaveTo(vadero_entry parent) {
  while (!levels_.empty() && levels_.back().directory != parent) levels_.pop_back();
  // From "a/b/c" back to a child of "a", the path is cut to length 1.
  path_.resize(levels_.empty() ? 0 : levels_.back().pathLength);
}

void TableWalk::judge() {
  refusal_.reset();
  insideRefused_ = !levels_.empty() && levels_.back().skipped;
  if (insideRefused_) return;
  vadero_status* problem = vadero_entry_problem(archive_, entry_);
  const vadero_code code = vadero_status_code(problem);
  if (code == VADERO_REFUSED_NAME || code == VADERO_DUPLICATE_NAME) {
    // Copied into a string before the status is freed.
    refusal_ = vadero_status_reason(problem);
  }
  vadero_status_free(problem);
}

void TableWalk::skipChildren() {
  if (entered_) entered_->skipped = true;
}

}  // namespace vadero::unvadero
