#include "platform/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/posix/file_info.hpp"
#include "platform/posix/shared_directory.hpp"
#include "platform/posix/temporary_file.hpp"
#include "platform/temporary_name.hpp"

namespace vadero::platform {

using posix::closeKeepingErrno;
using posix::idOf;
using posix::lastError;

namespace {

using posix::kDirectoryHandleFlags;
// A directory's handle, never taken through a link.
constexpr int kChildDirectoryFlags = kDirectoryHandleFlags | O_NOFOLLOW;

EntryType typeOfDirent(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryType::File;
    case DT_DIR: return EntryType::Directory;
    case DT_LNK: return EntryType::Link;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Special;
  }
}

}  // namespace

// --- directories -------------------------------------------------------------

namespace {

// A directory's descriptor, owned.
class SystemDirectory final : public Directory {
 public:
  SystemDirectory(int fd, FileId id) : fd_(fd), id_(id) {}
  SystemDirectory(const SystemDirectory&) = delete;
  SystemDirectory& operator=(const SystemDirectory&) = delete;
  ~SystemDirectory() override { close(fd_); }

  FileId id() const override { return id_; }
  Result<Listing> list() const override;
  Result<FileInfo> lookUp(const std::string& name) const override;
  Result<EntryType> typeOf(const std::string& name) const override;
  Result<bool> makeDirectory(const std::string& name) const override;
  Result<std::unique_ptr<Directory>> openChild(const std::string& name,
                                               bool followLinks) const override;
  Result<InputFile::Opened> openFile(const std::string& name) const override;
  Result<std::unique_ptr<NewFile>> createFileBeside(const std::string& finalName) const override;

 private:
  int fd_;
  FileId id_;
};

// Takes over a descriptor of what should be a directory.
Result<std::unique_ptr<Directory>> adopt(int fd) {
  struct stat st {};
  const bool examined = fstat(fd, &st) == 0;
  if (!examined || !S_ISDIR(st.st_mode)) {
    const SysError error = examined ? SysError{ENOTDIR} : lastError();
    close(fd);
    return error;
  }
  return std::unique_ptr<Directory>(std::make_unique<SystemDirectory>(fd, idOf(st)));
}

// The names of a path, in order, "." and empty ones left out.
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start && path.compare(start, slash - start, ".") != 0) {
      names.push_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return names;
}

// Where a path starts: the root directory or the working one.
int startOf(const std::string& path) {
  return ::open(path.starts_with('/') ? "/" : ".", kChildDirectoryFlags);
}

// The target of the link `name` in the directory, when a link may be
// followed there as Linux's protection of shared directories would follow
// it, whether or not that protection is on here: in a sticky, world-writable
// directory another user's link cannot choose where the files go.
Result<std::string> followableTarget(int dirFd, const std::string& name, const struct stat& link) {
  struct stat directory {};
  if (fstat(dirFd, &directory) != 0) return lastError();
  if (!posix::mayTrust(geteuid(), link.st_uid, directory.st_mode, directory.st_uid)) {
    return SysError{EACCES};
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlinkat(dirFd, name.c_str(), target.data(), target.size());
  if (length < 0) return lastError();
  if (static_cast<std::size_t>(length) == target.size()) return SysError{ENAMETOOLONG};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Walks from directory to directory: each name is opened in the one before
// without following a link, made when missing if `create`, and a link met on
// the way is followed only where the rule above allows it, its target's names
// taking its place (those are never made: a dangling link is not a path to
// make). Ends holding the last directory.
class PathWalk {
 public:
  PathWalk(int start, const std::vector<std::string>& names) : fd_(start) { comeNext(names, true); }
  PathWalk(const PathWalk&) = delete;
  PathWalk& operator=(const PathWalk&) = delete;
  ~PathWalk() {
    if (fd_ >= 0) close(fd_);
  }

  Result<int> run() {
    while (!pending_.empty()) {
      if (auto stepped = step(); !stepped) return stepped.error();
    }
    return std::exchange(fd_, -1);
  }

 private:
  struct Name {
    std::string name;
    bool create;
  };

  void comeNext(const std::vector<std::string>& names, bool create) {
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      pending_.push_back(Name{*name, create});
    }
  }

  Result<void> step() {
    const Name next = pending_.back();
    pending_.pop_back();
    int fd = openat(fd_, next.name.c_str(), kChildDirectoryFlags);
    if (fd < 0 && errno == ENOENT && next.create) {
      if (mkdirat(fd_, next.name.c_str(), 0777) != 0 && errno != EEXIST) return lastError();
      fd = openat(fd_, next.name.c_str(), kChildDirectoryFlags);
    }
    if (fd >= 0) {
      close(std::exchange(fd_, fd));
      return {};
    }
    if (errno != ENOTDIR && errno != ELOOP) return lastError();
    struct stat st {};
    if (fstatat(fd_, next.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISLNK(st.st_mode)) return SysError{ENOTDIR};
    if (++linksFollowed_ > kMostLinks) return SysError{ELOOP};
    auto target = followableTarget(fd_, next.name, st);
    if (!target) return target.error();
    if (target->starts_with('/')) {
      const int root = startOf(target.value());
      if (root < 0) return lastError();
      close(std::exchange(fd_, root));
    }
    comeNext(namesOf(target.value()), false);
    return {};
  }

  // As many as the system follows in one path.
  static constexpr int kMostLinks = 40;

  int fd_;
  std::vector<Name> pending_;  // the next one last
  int linksFollowed_ = 0;
};

}  // namespace

Result<std::unique_ptr<Directory>> openOrCreateDirectory(const std::string& path) {
  if (path.empty()) return SysError{ENOENT};
  const int start = startOf(path);
  if (start < 0) return lastError();
  auto walked = PathWalk(start, namesOf(path)).run();
  if (!walked) return walked.error();
  return adopt(walked.value());
}

Result<std::unique_ptr<Directory>> openWorkingDirectory() {
  const int fd = ::open(".", kDirectoryHandleFlags);
  if (fd < 0) return lastError();
  return adopt(fd);
}

Result<Listing> SystemDirectory::list() const {
  // Opened as "." inside it, which asks for permission to search it too.
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    closeKeepingErrno(fd);
    return lastError();
  }
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      listing.fetchError = static_cast<unsigned long>(errno);
      break;
    }
    listing.entries.push_back(ListedEntry{entry->d_name, typeOfDirent(entry->d_type)});
  }
  closedir(dir);
  return listing;
}

Result<FileInfo> SystemDirectory::lookUp(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, 0) != 0) return lastError();
  return posix::infoOf(st);
}

Result<EntryType> SystemDirectory::typeOf(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryType::Missing;
    return lastError();
  }
  return S_ISLNK(st.st_mode) ? EntryType::Link : posix::typeOfMode(st.st_mode);
}

Result<InputFile::Opened> SystemDirectory::openFile(const std::string& name) const {
  return InputFile::openAt(fd_, name);
}

Result<bool> SystemDirectory::makeDirectory(const std::string& name) const {
  if (mkdirat(fd_, name.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  return lastError();
}

Result<std::unique_ptr<Directory>> SystemDirectory::openChild(const std::string& name,
                                                              bool followLinks) const {
  const int fd =
      openat(fd_, name.c_str(), followLinks ? kDirectoryHandleFlags : kChildDirectoryFlags);
  if (fd < 0) return lastError();
  return adopt(fd);
}

// --- new files ---------------------------------------------------------------

// A new file is made without a name where the system can (O_TMPFILE) and
// linked under its final name when complete, so that an interrupt or a crash
// leaves nothing behind; elsewhere it has a hidden name beside the final one
// until it is renamed onto it.
namespace {

class SystemNewFile final : public NewFile {
 public:
  SystemNewFile(int dirFd, std::string stem) : dirFd_(dirFd), stem_(std::move(stem)) {}
  SystemNewFile(const SystemNewFile&) = delete;
  SystemNewFile& operator=(const SystemNewFile&) = delete;
  ~SystemNewFile() override { discard(); }

  Result<void> create();
  Result<void> write(std::span<const unsigned char> bytes) override;
  Result<bool> commit(const std::string& finalName, bool replace) override;

 private:
  void discard();

  int dirFd_;  // the directory's, not owned
  int fd_ = -1;
  std::string stem_;           // of a hidden name: "." + the final name + "."
  std::string temporaryName_;  // empty while the file has no name
  bool committed_ = false;
};

// A file without a name can be given one through /proc.
bool unnamedFilesCanBeNamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Gives the open, unnamed file `name` in the directory; fails with EEXIST
// when the name is taken, whatever bears it.
int linkUnnamed(int fd, int dirFd, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), dirFd, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

Result<void> SystemNewFile::create() {
#ifdef O_TMPFILE
  if (unnamedFilesCanBeNamed()) {
    fd_ = openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return {};
    // Only a file system that cannot is passed over; other failures are real.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return lastError();
  }
#endif
  const posix::CleanupSignalsHeld held;
  auto named = posix::makeRegisteredTemporary(dirFd_, stem_, [this](const std::string& name) {
    fd_ = openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd_ >= 0 ? Result<void>() : Result<void>(lastError());
  });
  if (!named) return named.error();
  temporaryName_ = std::move(named.value());
  return {};
}

Result<std::unique_ptr<NewFile>> SystemDirectory::createFileBeside(
    const std::string& finalName) const {
  auto file = std::make_unique<SystemNewFile>(fd_, hiddenStem(finalName));
  if (auto created = file->create(); !created) return created.error();
  return std::unique_ptr<NewFile>(std::move(file));
}

Result<void> SystemNewFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return SysError{EIO};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// Renames without replacing; where the file system cannot, checks first.
int renameWithoutReplacing(int dirFd, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st {};
  if (fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(dirFd, from, dirFd, to);
}

}  // namespace

Result<bool> SystemNewFile::commit(const std::string& finalName, bool replace) {
  if (temporaryName_.empty()) {
    if (replace) {
      // A hidden name of its own first, for the rename onto the old file.
      const posix::CleanupSignalsHeld held;
      auto named = posix::makeRegisteredTemporary(dirFd_, stem_, [this](const std::string& name) {
        const bool linked = linkUnnamed(fd_, dirFd_, name.c_str()) == 0;
        return linked ? Result<void>() : Result<void>(lastError());
      });
      if (!named) return named.error();
      temporaryName_ = std::move(named.value());
    } else {
      if (linkUnnamed(fd_, dirFd_, finalName.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return lastError();
      }
      committed_ = true;
      if (close(std::exchange(fd_, -1)) != 0) {
        const SysError error = lastError();
        unlinkat(dirFd_, finalName.c_str(), 0);  // what it holds may be lost
        return error;
      }
      return true;
    }
  }
  if (fd_ >= 0 && close(std::exchange(fd_, -1)) != 0) return lastError();
  // No signal between the rename and forgetting the temporary file.
  const posix::CleanupSignalsHeld held;
  const char* from = temporaryName_.c_str();
  const int renamed = replace ? renameat(dirFd_, from, dirFd_, finalName.c_str())
                              : renameWithoutReplacing(dirFd_, from, finalName.c_str());
  if (renamed != 0 && !replace && errno == EEXIST) return false;
  if (renamed != 0) return lastError();
  committed_ = true;
  posix::forgetTemporaryFile();
  return true;
}

void SystemNewFile::discard() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporaryName_.empty()) {
    const posix::CleanupSignalsHeld held;
    unlinkat(dirFd_, temporaryName_.c_str(), 0);
    posix::forgetTemporaryFile();
  }
}

}  // namespace vadero::platform
