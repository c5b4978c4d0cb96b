#include "platform/posix/scratch_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/posix/file_info.hpp"

namespace vadero::platform::posix {
namespace {

#ifdef FALLOC_FL_PUNCH_HOLE
// Frees a range of a file's blocks, its size unchanged.
constexpr int kGiveBackRoom = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
#endif

}  // namespace

Result<std::unique_ptr<ScratchSpace>> ScratchFile::openIn(int dirFd) {
#if defined(O_TMPFILE) && defined(FALLOC_FL_PUNCH_HOLE)
  const int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return lastError();
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    closeKeepingErrno(fd);
    return lastError();
  }
  std::unique_ptr<ScratchSpace> scratch(new (std::nothrow) ScratchFile(
      fd, st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 4096));
  if (!scratch) {
    close(fd);
    return SysError{ENOMEM};
  }
  // Without room given back, big blocks would take their room twice while
  // they are copied into the archive.
  if (fallocate(fd, kGiveBackRoom, 0, 1) != 0) return lastError();
  return scratch;
#else
  static_cast<void>(dirFd);
  return SysError{EOPNOTSUPP};
#endif
}

ScratchFile::~ScratchFile() { close(fd_); }

Result<void> ScratchFile::append(std::span<const std::byte> bytes) {
  std::uint64_t end = size_;
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(end));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const SysError error = n < 0 ? lastError() : SysError{EIO};
      forgetFrom(size_);  // what was written in part
      return error;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    end += static_cast<std::uint64_t>(n);
  }
  size_ = end;
  return {};
}

void ScratchFile::alignEnd() { size_ = (size_ + block_ - 1) / block_ * block_; }

Result<void> ScratchFile::read(std::uint64_t offset, std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    const ssize_t n = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return SysError{EIO};  // shorter than what was appended
    buffer = buffer.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

void ScratchFile::giveBack(std::uint64_t from, std::uint64_t to) {
  from = (from + block_ - 1) / block_ * block_;
  to = to / block_ * block_;
  if (from >= to) return;
#ifdef FALLOC_FL_PUNCH_HOLE
  // Should this fail, the room comes back when the file is cut or closed.
  static_cast<void>(
      fallocate(fd_, kGiveBackRoom, static_cast<off_t>(from), static_cast<off_t>(to - from)));
#endif
}

void ScratchFile::forgetFrom(std::uint64_t length) {
  // Cut at the size at most, which also drops a write that failed part way.
  size_ = std::min(length, size_);
  if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    // Deliberately ignored: the room comes back when the file is closed, and
    // what lies past the size is never read.
  }
}

}  // namespace vadero::platform::posix
