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
#include "platform/posix/new_file.hpp"
#include "platform/posix/shared_directory.hpp"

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
  Result<std::unique_ptr<Directory>> openParent() const override;
  Result<OpenedFile> openFile(const std::string& name) const override;
  Result<std::unique_ptr<NewFile>> createFileBeside(const std::string& finalName) const override;
  Result<std::unique_ptr<NewFile>> createUnnamedFileBeside(
      const std::string& finalName) const override;
  Result<void> removeFile(const std::string& name) const override {
    if (unlinkat(fd_, name.c_str(), 0) != 0) return lastError();
    return {};
  }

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

Result<OpenedFile> SystemDirectory::openFile(const std::string& name) const {
  auto opened = InputFile::openAt(fd_, name);
  if (!opened) return opened.error();
  return openedFileOf(std::move(opened.value()));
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

Result<std::unique_ptr<Directory>> SystemDirectory::openParent() const {
  const int fd = openat(fd_, "..", kChildDirectoryFlags);
  if (fd < 0) return lastError();
  return adopt(fd);
}

// --- new files ---------------------------------------------------------------

Result<std::unique_ptr<NewFile>> SystemDirectory::createFileBeside(
    const std::string& finalName) const {
  auto file = std::make_unique<posix::SystemNewFile>(fd_, finalName);
  if (auto created = file->create(0666); !created) return created.error();
  return std::unique_ptr<NewFile>(std::move(file));
}

Result<std::unique_ptr<NewFile>> SystemDirectory::createUnnamedFileBeside(
    const std::string& finalName) const {
  auto file = std::make_unique<posix::SystemNewFile>(fd_, finalName);
  auto created = file->createUnnamed(0666);
  if (!created) return created.error();
  if (!created.value()) return std::unique_ptr<NewFile>();
  return std::unique_ptr<NewFile>(std::move(file));
}

}  // namespace vadero::platform
