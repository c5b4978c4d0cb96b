#include "unvadero/selection.hpp"

#include "platform/arguments.hpp"

namespace vadero::unvadero {
namespace {

std::vector<std::string> namesOf(std::string_view path) {
  const std::string_view separators = platform::kBackslashSeparates ? "/\\" : "/";
  if (!path.empty() && separators.find(path.back()) != std::string_view::npos) {
    path.remove_suffix(1);
  }
  std::vector<std::string> names;
  for (;;) {
    const std::size_t slash = path.find_first_of(separators);
    names.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return names;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

Selection::Selection(const std::vector<std::string>& paths)
    : given_(paths), matched_(paths.size(), false) {
  Level root;
  root.selected = paths.empty();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    names_.push_back(namesOf(paths[i]));
    root.candidates.push_back(i);
  }
  levels_.push_back(std::move(root));
}

Reach Selection::enter(std::size_t depth, std::string_view name, bool isDirectory) {
  levels_.resize(depth + 1);
  const Level& parent = levels_[depth];
  Level level;
  level.selected = parent.selected;
  for (const std::size_t candidate : parent.candidates) {
    const std::vector<std::string>& names = names_[candidate];
    if (names[depth] != name) continue;
    if (names.size() == depth + 1) {
      matched_[candidate] = true;
      level.selected = true;
    } else if (isDirectory) {
      level.candidates.push_back(candidate);
    }
  }
  const Reach reach = level.selected             ? Reach::Selected
                      : level.candidates.empty() ? Reach::Outside
                                                 : Reach::Leading;
  if (isDirectory) levels_.push_back(std::move(level));
  return reach;
}

std::vector<std::string> Selection::unmatched() const {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < given_.size(); ++i) {
    if (!matched_[i]) paths.push_back(given_[i]);
  }
  return paths;
}

}  // namespace vadero::unvadero
