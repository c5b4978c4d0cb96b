// Which entries the PATHs of the command line bring: each one's entry,
// everything under it, and the directories leading to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::unvadero {

enum class Reach {
  Outside,   // not brought
  Leading,   // a directory on the way to a selected entry
  Selected,  // a selected entry or one under it
};

class Selection {
 public:
  // No paths select everything. A path is names joined by "/" (or "\\"
  // where that separates levels too: platform::kBackslashSeparates); one
  // separator at its end is allowed.
  explicit Selection(const std::vector<std::string>& paths);

  // Called for the entries in table order, each directory before what it
  // holds, with the entry's depth (0 directly in the archive's root).
  Reach enter(std::size_t depth, std::string_view name, bool isDirectory);

  // The paths that named no entry met so far, as given.
  std::vector<std::string> unmatched() const;

 private:
  struct Level {
    bool selected = false;
    std::vector<std::size_t> candidates;  // paths whose names match down to here
  };

  std::vector<std::string> given_;
  std::vector<std::vector<std::string>> names_;
  std::vector<bool> matched_;
  std::vector<Level> levels_;  // [0] is the root's
};

}  // namespace vadero::unvadero
