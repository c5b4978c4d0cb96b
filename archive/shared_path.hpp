// An entry's path as its directory's path and its own name, the directory's
// shared with every path below it: holding the path of an entry deep in a
// tree costs its name alone, and the whole path is made only when it is shown.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vadero {

class SharedPath {
 public:
  // The root's: empty.
  SharedPath() = default;

  // The path of the entry `name` in the directory this is the path of.
  SharedPath child(std::string_view name) const;
  // The names from the root down, joined by '/'; `last`, if not empty, one
  // more below them.
  std::string text(std::string_view last = {}) const;
  std::size_t size() const { return node_ ? node_->length : 0; }

 private:
  struct Node {
    Node(std::shared_ptr<Node> up, std::string_view own)
        : parent(std::move(up)),
          name(own),
          length((parent ? parent->length + 1 : 0) + own.size()) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Lets go of the directories this alone held, one after another rather
    // than each inside the last: a chain can be as deep as a table is long.
    ~Node();

    std::shared_ptr<Node> parent;
    std::string name;
    std::size_t length;  // of the whole path
  };

  explicit SharedPath(std::shared_ptr<Node> node) : node_(std::move(node)) {}

  std::shared_ptr<Node> node_;
};

}  // namespace vadero
