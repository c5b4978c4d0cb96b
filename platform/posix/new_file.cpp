#include "platform/posix/new_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_info.hpp"
#include "platform/posix/temporary_file.hpp"
#include "platform/temporary_name.hpp"

namespace vadero::platform::posix {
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

SystemNewFile::SystemNewFile(int dirFd, const std::string& finalName)
    : dirFd_(dirFd), stem_(hiddenStem(finalName)) {}

Result<bool> SystemNewFile::createUnnamed(mode_t mode) {
#ifdef O_TMPFILE
  if (unnamedFilesCanBeNamed()) {
    fd_ = openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) return true;
    // Only a file system that cannot is passed over; other failures are real.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return lastError();
  }
#else
  (void)mode;
#endif
  return false;
}

Result<void> SystemNewFile::create(mode_t mode) {
  auto unnamed = createUnnamed(mode);
  if (!unnamed) return unnamed.error();
  if (unnamed.value()) return {};
  const CleanupSignalsHeld held;
  auto named = makeRegisteredTemporary(dirFd_, stem_, [this, mode](const std::string& name) {
    fd_ = openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd_ >= 0 ? Result<void>() : Result<void>(lastError());
  });
  if (!named) return named.error();
  temporaryName_ = std::move(named.value());
  return {};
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

// A hidden name of its own for an unnamed file, as only a rename replaces:
// a kill between the two leaves it under that name.
Result<void> SystemNewFile::nameHidden() {
  const CleanupSignalsHeld held;
  auto named = makeRegisteredTemporary(dirFd_, stem_, [this](const std::string& name) {
    const bool linked = linkUnnamed(fd_, dirFd_, name.c_str()) == 0;
    return linked ? Result<void>() : Result<void>(lastError());
  });
  if (!named) return named.error();
  temporaryName_ = std::move(named.value());
  return {};
}

Result<bool> SystemNewFile::commit(const std::string& finalName, bool replace) {
  if (temporaryName_.empty()) {
    if (replace) {
      if (auto named = nameHidden(); !named) return named.error();
    } else {
      // Linked straight to its final name: no copy under another name exists
      // at any moment.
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
  const CleanupSignalsHeld held;
  const char* from = temporaryName_.c_str();
  const int renamed = replace ? renameat(dirFd_, from, dirFd_, finalName.c_str())
                              : renameWithoutReplacing(dirFd_, from, finalName.c_str());
  if (renamed != 0 && !replace && errno == EEXIST) return false;
  if (renamed != 0) return lastError();
  committed_ = true;
  forgetTemporaryFile();
  return true;
}

void SystemNewFile::discard() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (!committed_ && !temporaryName_.empty()) {
    const CleanupSignalsHeld held;
    unlinkat(dirFd_, temporaryName_.c_str(), 0);
    forgetTemporaryFile();
    temporaryName_.clear();
  }
}

}  // namespace vadero::platform::posix
