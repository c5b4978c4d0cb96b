#include "platform/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/posix/file_info.hpp"

namespace vadero::platform {

using posix::lastError;

const bool kWindowsFileNames = false;

bool nameHasSpelling(std::string_view) { return true; }

// --- the archive -------------------------------------------------------------

namespace {

// What the descriptor holds: a regular file, as its size, or a directory
// (EISDIR), or nothing for anything else.
Result<std::optional<std::uint64_t>> regularFileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return lastError();
  if (S_ISDIR(st.st_mode)) return SysError{EISDIR};
  if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

// The same, the descriptor closed unless it holds a regular file.
Result<std::optional<std::uint64_t>> regularFileSizeOrClose(int fd) {
  auto size = regularFileSize(fd);
  if (!size || !size.value()) close(fd);
  return size;
}

// Whether the name leads to something other than a regular file, looked at
// without opening it: a path descriptor wakes no device driver, and a socket
// cannot be opened at all. Where there are none, the open itself looks.
Result<bool> leadsToOther([[maybe_unused]] const std::string& path) {
#ifdef O_PATH
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return lastError();
  auto size = regularFileSize(fd);
  close(fd);
  if (!size) return size.error();
  return !size.value().has_value();
#else
  return false;
#endif
}

}  // namespace

Result<std::optional<ReadOnlyFile>> ReadOnlyFile::open(const std::string& path) {
  auto other = leadsToOther(path);
  if (!other) return other.error();
  if (other.value()) return std::optional<ReadOnlyFile>();
  // O_NONBLOCK: should a FIFO have taken the name meanwhile, the open must
  // not wait for a writer; fstat then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return lastError();
  const auto size = regularFileSizeOrClose(fd);
  if (!size) return size.error();
  if (!size.value()) return std::optional<ReadOnlyFile>();
  ReadOnlyFile file(fd, *size.value());
  // Reads of a regular file do not wait anyway; the flag goes so that no
  // file system can answer one with EAGAIN.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError();
  return std::optional<ReadOnlyFile>(std::move(file));
}

Result<std::optional<ReadOnlyFile>> ReadOnlyFile::duplicate(std::intptr_t handle) {
  // The flags stay as they are: the owner's descriptor shares them.
  const int fd = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lastError();
  const auto size = regularFileSizeOrClose(fd);
  if (!size) return size.error();
  if (!size.value()) return std::optional<ReadOnlyFile>();
  return std::optional<ReadOnlyFile>(ReadOnlyFile(fd, *size.value()));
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

}  // namespace vadero::platform
