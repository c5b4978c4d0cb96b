#include "archive/shared_path.hpp"

#include <cstring>

namespace vadero {

SharedPath::Node::~Node() {
  std::shared_ptr<Node> up = std::move(parent);
  // No one else holds a node that only this one held: it cannot gain a holder meanwhile.
  while (up && up.use_count() == 1) {
    std::shared_ptr<Node> next = std::move(up->parent);
    up = std::move(next);
  }
}

SharedPath SharedPath::child(std::string_view name) const {
  return SharedPath(std::make_shared<Node>(node_, name));
}

std::string SharedPath::text(std::string_view last) const {
  const std::size_t length = size() + (last.empty() ? 0 : (size() > 0 ? 1 : 0) + last.size());
  std::string path(length, '\0');
  char* end = path.data() + length;
  const auto put = [&](std::string_view name) {
    end -= name.size();
    std::memcpy(end, name.data(), name.size());
    if (end != path.data()) *--end = '/';
  };
  if (!last.empty()) put(last);
  for (const Node* at = node_.get(); at != nullptr; at = at->parent.get()) put(at->name);
  return path;
}

}  // namespace vadero
