#include "platform/extract.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/temporary_file.hpp"
#include "platform/temporary_name.hpp"

namespace vadero::platform {
namespace {

SysError lastError() { return SysError{static_cast<unsigned long>(errno)}; }

// Enough to make, open and rename entries inside, without read permission,
// and never through a link.
#ifdef O_PATH
constexpr int kChildDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kChildDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

}  // namespace

const bool kWindowsFileNames = false;

// --- the archive -------------------------------------------------------------

Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return lastError();
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const SysError error = lastError();
    close(fd);
    return error;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return SysError{EISDIR};
  }
  return ReadOnlyFile(fd, static_cast<std::uint64_t>(st.st_size));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_) {
  other.handle_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(size_, other.size_);
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

Result<std::size_t> ReadOnlyFile::readAt(std::uint64_t offset, std::span<unsigned char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// --- directories -------------------------------------------------------------

struct Directory::State {
  int fd = -1;
  FileId id;
  ~State() {
    if (fd >= 0) close(fd);
  }
};

Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

namespace {

Result<void> makeWithParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return lastError();
    if (slash == std::string::npos) return {};
  }
}

// Takes over a descriptor of what should be a directory.
Result<Directory> adopt(int fd) {
  struct stat st {};
  const bool examined = fstat(fd, &st) == 0;
  if (!examined || !S_ISDIR(st.st_mode)) {
    const SysError error = examined ? SysError{ENOTDIR} : lastError();
    close(fd);
    return error;
  }
  auto state = std::make_unique<Directory::State>();
  state->fd = fd;
  state->id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return Directory(std::move(state));
}

}  // namespace

Result<Directory> Directory::openOrCreate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (auto made = makeWithParents(path); !made) return made.error();
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return lastError();
  return adopt(fd);
}

FileId Directory::id() const { return state_->id; }

Result<NodeKind> Directory::kindOf(const std::string& name) const {
  struct stat st {};
  if (fstatat(state_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return NodeKind::Missing;
    return lastError();
  }
  if (S_ISREG(st.st_mode)) return NodeKind::File;
  if (S_ISDIR(st.st_mode)) return NodeKind::Directory;
  if (S_ISLNK(st.st_mode)) return NodeKind::Link;
  return NodeKind::Other;
}

Result<bool> Directory::makeDirectory(const std::string& name) const {
  if (mkdirat(state_->fd, name.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  return lastError();
}

Result<Directory> Directory::openChild(const std::string& name) const {
  const int fd = openat(state_->fd, name.c_str(), kChildDirectoryFlags);
  if (fd < 0) return lastError();
  return adopt(fd);
}

// --- new files ---------------------------------------------------------------

// A new file is made without a name where the system can (O_TMPFILE) and
// linked under its final name when complete, so that an interrupt or a crash
// leaves nothing behind; elsewhere it has a hidden name beside the final one
// until it is renamed onto it.
struct NewFile::State {
  int dirFd = -1;  // the directory's, not owned
  int fd = -1;
  std::string stem;           // of a hidden name: "." + the final name + "."
  std::string temporaryName;  // empty while the file has no name
  bool committed = false;
};

NewFile::NewFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;

NewFile::~NewFile() { discard(); }

namespace {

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

Result<NewFile> Directory::createFileBeside(const std::string& finalName) const {
  auto state = std::make_unique<NewFile::State>();
  state->dirFd = state_->fd;
  state->stem = hiddenStem(finalName);
#ifdef O_TMPFILE
  if (unnamedFilesCanBeNamed()) {
    state->fd = openat(state->dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (state->fd >= 0) return NewFile(std::move(state));
    // Only a file system that cannot is passed over; other failures are real.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return lastError();
  }
#endif
  const posix::CleanupSignalsHeld held;
  for (unsigned attempt = 0;; ++attempt) {
    state->temporaryName = state->stem + temporarySuffix(attempt);
    state->fd = openat(state->dirFd, state->temporaryName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (state->fd >= 0) break;
    if (errno != EEXIST || attempt == 100) return lastError();
  }
  posix::registerTemporaryFile(state->dirFd, state->temporaryName.c_str());
  return NewFile(std::move(state));
}

Result<void> NewFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(state_->fd, bytes.data(), bytes.size());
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

Result<bool> NewFile::commit(const std::string& finalName, bool replace) {
  if (state_->temporaryName.empty()) {
    if (replace) {
      // A hidden name of its own first, for the rename onto the old file.
      const posix::CleanupSignalsHeld held;
      for (unsigned attempt = 0;; ++attempt) {
        state_->temporaryName = state_->stem + temporarySuffix(attempt);
        if (linkUnnamed(state_->fd, state_->dirFd, state_->temporaryName.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 100) {
          state_->temporaryName.clear();
          return lastError();
        }
      }
      posix::registerTemporaryFile(state_->dirFd, state_->temporaryName.c_str());
    } else {
      if (linkUnnamed(state_->fd, state_->dirFd, finalName.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return lastError();
      }
      state_->committed = true;
      if (close(std::exchange(state_->fd, -1)) != 0) {
        const SysError error = lastError();
        unlinkat(state_->dirFd, finalName.c_str(), 0);  // what it holds may be lost
        return error;
      }
      return true;
    }
  }
  if (state_->fd >= 0 && close(std::exchange(state_->fd, -1)) != 0) return lastError();
  // No signal between the rename and forgetting the temporary file.
  const posix::CleanupSignalsHeld held;
  const char* from = state_->temporaryName.c_str();
  const int renamed = replace ? renameat(state_->dirFd, from, state_->dirFd, finalName.c_str())
                              : renameWithoutReplacing(state_->dirFd, from, finalName.c_str());
  if (renamed != 0 && !replace && errno == EEXIST) return false;
  if (renamed != 0) return lastError();
  state_->committed = true;
  posix::forgetTemporaryFile();
  return true;
}

void NewFile::discard() {
  if (!state_) return;
  if (state_->fd >= 0) close(state_->fd);
  if (!state_->committed && !state_->temporaryName.empty()) {
    const posix::CleanupSignalsHeld held;
    unlinkat(state_->dirFd, state_->temporaryName.c_str(), 0);
    posix::forgetTemporaryFile();
  }
  state_.reset();
}

}  // namespace vadero::platform
