/*
 * Turns the PATHs into a tree of names and matches the archive's entries against it as they come.
 * The constructor builds the tree through nodeFor(); enter() then follows it downwards, with
 * levels_ holding what is known of each directory above the current entry. unmatched() reads the
 * marks enter() leaves, so its answer is final only after the last entry.
 */
#include "unvadero/selection.hpp"

#include "platform/arguments.hpp"

namespace vadero::unvadero {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The path a PATH stands for, its levels joined by "/": each "\xHH" the byte it gives, a
// backslash that begins none a "/" where it separates levels too, every other byte itself.
std::string decoded(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && i + 3 < path.size() && path[i + 1] == 'x') {
      const int high = hexDigit(path[i + 2]), low = hexDigit(path[i + 3]);
      if (high >= 0 && low >= 0) {
        // "\x5C" gives 5 * 16 + 12 = 92, a backslash; the continue keeps it from becoming a "/"
        // below.
        raw += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    raw += path[i] == '\\' && platform::kBackslashSeparates ? '/' : path[i];
  }
  return raw;
}

}  // namespace

Selection::Selection(const std::vector<std::string>& paths, Scope scope)
    : scope_(scope), given_(paths), nodes_(1) {
  for (const std::string& path : paths) nodeOfGiven_.push_back(nodeFor(decoded(path)));
  const bool everything = paths.empty();
  // Without PATHs the root counts as selected and named, so either scope brings its entries.
  levels_.push_back(Level{.node = 0, .selected = everything, .named = everything});
}

// The node of the path's last name, made with those on the way if missing.
std::size_t Selection::nodeFor(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::size_t node = 0;
  for (;;) {
    const std::size_t slash = path.find('/');
    const auto [child, made] =
        nodes_[node].children.try_emplace(std::string(path.substr(0, slash)), nodes_.size());
    // Read before emplace_back, which may move the nodes and their maps.
    node = child->second;
    if (made) nodes_.emplace_back();
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  nodes_[node].named = true;
  return node;
}

Reach Selection::enter(std::size_t depth, std::string_view name, bool isDirectory) {
  // Drops the directories the walk has left: at depth 0 only the root's level remains.
  levels_.resize(depth + 1);
  const Level parent = levels_[depth];
  std::size_t node = kNoNode;
  if (parent.node != kNoNode) {
    const auto& children = nodes_[parent.node].children;
    if (const auto found = children.find(name); found != children.end()) node = found->second;
  }
  const bool named = node != kNoNode && nodes_[node].named;
  if (named) nodes_[node].met = true;
  const bool leadsOn = node != kNoNode && !nodes_[node].children.empty();
  const Level level = {.node = node, .selected = parent.selected || named, .named = named};
  Reach reach;
  if (scope_ == Scope::Subtrees) {
    // With PATH "a/b", directory "a" is brought because it leads on, "a/b" because it is named,
    // and "a/c" not at all.
    reach.brought = level.selected || (isDirectory && leadsOn);
    reach.entered = isDirectory && reach.brought;
  } else {
    // With PATH "a", "a" itself is entered but not brought, while "a/x" is brought because its
    // parent is named.
    reach.brought = parent.named;
    reach.entered = isDirectory && (named || leadsOn);
  }
  if (isDirectory) levels_.push_back(level);
  return reach;
}

std::vector<std::string> Selection::unmatched() const {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < given_.size(); ++i) {
    // Equal PATHs share a node, so both are returned or neither.
    if (!nodes_[nodeOfGiven_[i]].met) paths.push_back(given_[i]);
  }
  return paths;
}

}  // namespace vadero::unvadero
