// Which entries the PATHs of the command line bring: each one's entry,
// everything under it, and the directories leading to it; or, for a listing
// of one level, what each one's directory holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vadero::unvadero {

// What a selection makes of one entry.
struct Reach {
  bool brought = false;  // extracted, printed or listed
  bool entered = false;  // a directory whose entries may be brought: they are to be met
};

enum class Scope {
  Subtrees,  // each PATH's entry, what is under it, and the directories on the way
  Children,  // only the entries directly in each PATH's directory, or in the root without PATHs
};

class Selection {
 public:
  // No paths select everything (Children: the root's entries). A path is
  // names joined by "/" (or by a backslash that begins no "\xHH", where that
  // separates levels too: platform::kBackslashSeparates), one separator at
  // its end allowed, and each "\xHH" in it (two hexadecimal digits, as -l
  // shows a byte) stands for that byte: so a path as -l shows it names its
  // entry, and so does a raw one unless it holds a backslash followed by "x"
  // and two hexadecimal digits.
  explicit Selection(const std::vector<std::string>& paths, Scope scope = Scope::Subtrees);

  // Called for the entries in table order, each directory before what it
  // holds, with the entry's depth (0 directly in the archive's root). Costs
  // the same whatever the number of paths.
  Reach enter(std::size_t depth, std::string_view name, bool isDirectory);

  // The paths that named no entry met so far, as given.
  std::vector<std::string> unmatched() const;

 private:
  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

  // One name of the paths given, in a tree of them from the root.
  struct Node {
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> children;
    bool named = false;  // a path ends here
    bool met = false;    // an entry it names was met
  };

  // What is known of a directory on the current path.
  struct Level {
    std::size_t node = kNoNode;  // its node, while a path goes on below it
    bool selected = false;       // it or a directory above it is named (Subtrees)
    bool named = false;          // it is named itself (Children)
  };

  std::size_t nodeFor(std::string_view path);

  Scope scope_;
  std::vector<std::string> given_;
  std::vector<std::size_t> nodeOfGiven_;
  std::vector<Node> nodes_;    // [0] is the root's
  std::vector<Level> levels_;  // [0] is the root's
};

}  // namespace vadero::unvadero
