// The archive's entries in table order as unvadero's modes meet them, each
// with its path, its depth, and what refuses it from the table alone; read
// through the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vadero/vadero.h"

namespace vadero::unvadero {

class TableWalk {
 public:
  explicit TableWalk(const vadero_archive* archive);

  // Moves to the next entry in table order; false past the last.
  bool next();

  vadero_entry entry() const { return entry_; }
  std::string_view name() const { return name_; }
  bool isDirectory() const { return isDirectory_; }
  // 0 for an entry directly in the root.
  std::size_t depth() const { return levels_.size(); }
  // The names from the root down, joined by '/'. An empty name, which no
  // entry may have, stands there as its place: "(entry N)", the Nth entry
  // of its directory.
  std::string_view path() const { return path_; }
  // The path as messages give it, a directory's ending in '/'.
  std::string shownPath() const { return path_ + (isDirectory_ ? "/" : ""); }
  // Below a directory that is refused, or whose children are skipped: such
  // an entry is passed over without a word.
  bool insideRefused() const { return insideRefused_; }
  // Why its name may not be used ("refused: ..."), when it may not.
  const std::optional<std::string>& refusal() const { return refusal_; }

  // The children of the current entry, a directory, come as insideRefused().
  void skipChildren();

 private:
  // A directory on the way to the current entry.
  struct Level {
    vadero_entry directory;
    std::size_t pathLength;    // of its path, without a '/' after it
    std::uint32_t placed = 0;  // its children met so far
    bool skipped = false;      // its children come as insideRefused()
  };

  void leaveTo(vadero_entry parent);
  void judge();

  const vadero_archive* archive_;
  std::uint32_t count_;
  vadero_entry entry_ = VADERO_NO_ENTRY;
  std::string_view name_;
  bool isDirectory_ = false;
  bool insideRefused_ = false;
  std::optional<std::string> refusal_;
  std::string path_;
  std::vector<Level> levels_;
  std::uint32_t rootPlaced_ = 0;  // the root's children met so far
  std::optional<Level> entered_;  // the current entry, a directory, as its children's level
};

}  // namespace vadero::unvadero
