/*
 * Walks a directory tree with a stack of listings in place of recursive calls. Walker::run repeats
 * two moves until the stack is empty: visitNext reports the next child of the top level and enters
 * it if it is a directory, and leaveLevel drops a finished level and climbs to its parent. Between
 * moves fd_, path_ and the top of levels_ describe the same directory, so a change to one needs
 * the others to follow. The first error text, from a system call or a callback, ends the walk.
 */
#include "tests/support/tree_walk.hpp"

#include "tests/support/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace vadero::test::detail {
namespace {

struct Child {
  std::string name;
  EntryKind kind;
};

// A directory the walk is inside: its listing, how far the walk got in it, and the length
// of the walk's path before the directory's own name was added.
struct Level {
  std::vector<Child> children;
  // Index of the child to visit next. While the walk is inside a child directory, that child is at
  // next - 1.
  std::size_t next = 0;
  std::size_t parentPathLength = 0;
};

EntryKind kindFromMode(mode_t mode) {
  if (S_ISDIR(mode)) {
    return EntryKind::directory;
  }
  return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

EntryKind kindOf(int dirFd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR: return EntryKind::directory;
    case DT_REG: return EntryKind::file;
    // Some file systems leave the type out of the listing, so the entry itself is asked. Links are
    // not followed here, which makes them "other" as in the default case.
    case DT_UNKNOWN: {
      struct stat status {};
      if (fstatat(dirFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::other;
      }
      return kindFromMode(status.st_mode);
    }
    default: return EntryKind::other;
  }
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists the directory open as fd, in the order readdir gives.
std::string readListing(int fd, std::string_view path, std::vector<Child>& children) {
  // closedir also closes the descriptor it was given, so it gets a duplicate and fd stays open for
  // the *at calls. Both share one read position, so fd is at its end afterwards.
  DIR* dir = fdopendir(dup(fd));
  if (dir == nullptr) {
    return systemError("cannot list " + std::string(path));
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!isDotOrDotDot(entry->d_name)) {
      children.push_back({entry->d_name, kindOf(fd, *entry)});
    }
  }
  // The text is made before closedir, which may overwrite errno.
  const std::string error = errno != 0 ? systemError("cannot list " + std::string(path)) : "";
  closedir(dir);
  return error;
}

std::string grantOwnerAccess(int dirFd, const char* name, std::string_view path) {
  struct stat status {};
  if (fstatat(dirFd, name, &status, 0) != 0) {
    return systemError("cannot stat " + std::string(path));
  }
  if ((status.st_mode & S_IRWXU) == S_IRWXU) {
    return {};
  }
  // Adds the owner's bits and keeps the rest, setgid and sticky included: 0050 becomes 0750 and
  // 01055 becomes 01755.
  if (fchmodat(dirFd, name, (status.st_mode & 07777) | S_IRWXU, 0) != 0) {
    return systemError("cannot chmod u+rwx " + std::string(path));
  }
  return {};
}

class Walker {
 public:
  explicit Walker(const TreeWalk& walk) : walk_(walk) {}

  std::string run(const std::filesystem::path& root) {
    if (auto error = openRoot(root); !error.empty()) {
      return error;
    }
    while (!levels_.empty()) {
      // This reference is good only for choosing the move: visitNext may grow levels_ and
      // leaveLevel shrinks it.
      const Level& level = levels_.back();
      auto error = level.next < level.children.size() ? visitNext() : leaveLevel();
      if (!error.empty()) {
        return error;
      }
    }
    return {};
  }

 private:
  std::string openRoot(const std::filesystem::path& root) {
    if (walk_.makeAccessible) {
      if (auto error = grantOwnerAccess(AT_FDCWD, root.c_str(), root.native()); !error.empty()) {
        return error;
      }
    }
    // Without O_NOFOLLOW, unlike the directories below it, so the root may be given as a link.
    fd_.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid()) {
      return systemError("cannot open " + root.native());
    }
    levels_.emplace_back();
    return readListing(fd_.get(), root.native(), levels_.back().children);
  }

  std::string visitNext() {
    Level& level = levels_.back();
    // Advanced before the visit, which is what lets leaveLevel find the child again at next - 1.
    const Child& child = level.children[level.next++];
    const std::size_t parentPathLength = path_.size();
    path_ += path_.empty() ? "" : "/";
    path_ += child.name;
    // The views in the entry point into path_ and the listing, and path_ changes right after, so a
    // callback must copy what it wants to keep.
    if (auto error = walk_.visit({fd_.get(), child.name, path_, child.kind}); !error.empty()) {
      return error;
    }
    if (child.kind == EntryKind::directory && walk_.recurse) {
      // The longer path stays while the walk is inside. In "d", child "e" makes it "d/e", and the
      // saved length 1 brings it back to "d" on leaving.
      return enter(child.name, parentPathLength);
    }
    path_.resize(parentPathLength);
    return {};
  }

  // `name` points into the current level's listing; it is last used before the new level
  // is pushed.
  std::string enter(const std::string& name, std::size_t parentPathLength) {
    if (walk_.makeAccessible) {
      if (auto error = grantOwnerAccess(fd_.get(), name.c_str(), path_); !error.empty()) {
        return error;
      }
    }
    UniqueFd inner(
        openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) {
      return systemError("cannot open " + path_);
    }
    Level level{.children = {}, .next = 0, .parentPathLength = parentPathLength};
    if (auto error = readListing(inner.get(), path_, level.children); !error.empty()) {
      return error;
    }
    // Replaces and closes the outer descriptor, so it waits until the inner directory has been
    // opened and listed through it.
    fd_ = std::move(inner);
    levels_.push_back(std::move(level));
    return {};
  }

  std::string leaveLevel() {
    const std::size_t parentPathLength = levels_.back().parentPathLength;
    levels_.pop_back();
    // Stopping here also keeps the walk from climbing above its root.
    if (levels_.empty()) {
      return {};  // the root itself is the caller's to deal with
    }
    // ".." is looked up from the directory being left, so fd_ must still be that one.
    UniqueFd outer(openat(fd_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!outer.valid()) {
      return systemError("cannot go back up from " + path_);
    }
    fd_ = std::move(outer);
    path_.resize(parentPathLength);
    const Level& parent = levels_.back();
    // fd_ is the parent by now, so the callback can act on the finished directory by name, for
    // instance to remove it.
    return walk_.leave ? walk_.leave(fd_.get(), parent.children[parent.next - 1].name) : "";
  }

  // Only a reference, so the TreeWalk must outlive the Walker.
  const TreeWalk& walk_;
  UniqueFd fd_;
  std::string path_;
  std::vector<Level> levels_;
};

}  // namespace

std::string walkTree(const std::filesystem::path& root, const TreeWalk& walk) {
  return Walker(walk).run(root);
}

}  // namespace vadero::test::detail
