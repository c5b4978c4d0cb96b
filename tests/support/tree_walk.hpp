#pragma once

// Walks a directory tree of any depth without recursion and without ever using a path
// longer than one component, so trees deeper than PATH_MAX can be read, handed over and
// removed. Only one directory is open at a time: the walk goes down with openat(name) and
// back up with openat(".."), and keeps each directory's listing in memory meanwhile.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vadero::test::detail {

enum class EntryKind { file, directory, other };

struct WalkEntry {
  int parentFd;           // the directory holding the entry, for the *at calls
  std::string_view name;  // the entry's name in that directory
  std::string_view path;  // relative to the walk's root, names joined by '/'
  EntryKind kind;         // symbolic links count as "other" and are never followed
};

struct TreeWalk {
  // Called for every entry below the root in listing order, each directory before its
  // contents. Returns an error text that stops the walk, or "".
  std::function<std::string(const WalkEntry&)> visit;
  // Called once a directory's contents have all been visited, with the directory's parent.
  // Returns an error text that stops the walk, or "". May be empty.
  std::function<std::string(int parentFd, std::string_view name)> leave;
  bool recurse = true;
  // chmod u+rwx the root and every directory before listing it, so that a tree someone
  // made unreadable can still be walked (and removed) by its owner.
  bool makeAccessible = false;
};

// Returns an error text, or "" when the whole tree was walked.
std::string walkTree(const std::filesystem::path& root, const TreeWalk& walk);

}  // namespace vadero::test::detail
