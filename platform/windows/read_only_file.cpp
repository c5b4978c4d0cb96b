/*
 * Gives positioned reads of a disk file, with its size taken once when the object is made. Both
 * ways in, by path and by an existing handle, pass through diskFileSize, which closes the handle
 * unless it yields a size, so neither has to close it on an early return. From then on the object
 * owns the handle, and -1 marks one that owns nothing.
 */
#include "platform/read_only_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/utf16.hpp"
#include "platform/windows/wide_text.hpp"

namespace vadero::platform {

const bool kWindowsFileNames = true;

bool nameHasSpelling(std::string_view name) {
  return utf16FromUtf8(name).has_value() || windows::inCodePage(name);
}

namespace {

SysError lastError() { return SysError{GetLastError()}; }

// The most one ReadFile is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// --- the archive -------------------------------------------------------------

namespace {

// The size of the file the handle reads, when that is a file on a disk; the
// handle is closed when it is not.
Result<std::optional<std::uint64_t>> diskFileSize(HANDLE handle) {
  // A pipe or a character device (CON, NUL, a serial port) is never read.
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    // Taken before CloseHandle, which may set another last error.
    const SysError error = lastError();
    CloseHandle(handle);
    // FILE_TYPE_UNKNOWN can be a failure or a plain answer; only a code other than the NO_ERROR
    // set above means failure. Otherwise the empty optional says that this is no disk file.
    if (type == FILE_TYPE_UNKNOWN && error.code != NO_ERROR) return error;
    return std::optional<std::uint64_t>();
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    const SysError error = lastError();
    CloseHandle(handle);
    return error;
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace

Result<std::optional<ReadOnlyFile>> ReadOnlyFile::open(const std::string& path) {
  // Full sharing lets others go on writing, renaming or deleting the file while it is open here.
  HANDLE handle = CreateFileW(windows::widened(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  const auto size = diskFileSize(handle);
  if (!size) return size.error();
  if (!size.value()) return std::optional<ReadOnlyFile>();
  return std::optional<ReadOnlyFile>(
      ReadOnlyFile(reinterpret_cast<std::intptr_t>(handle), *size.value()));
}

Result<std::optional<ReadOnlyFile>> ReadOnlyFile::duplicate(std::intptr_t handle) {
  // The copy has its own lifetime: the caller still owns `handle` and may close it.
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handleOf(handle), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return lastError();
  }
  const auto size = diskFileSize(copy);
  if (!size) return size.error();
  if (!size.value()) return std::optional<ReadOnlyFile>();
  return std::optional<ReadOnlyFile>(
      ReadOnlyFile(reinterpret_cast<std::intptr_t>(copy), *size.value()));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

// The swap hands the old handle to `other`, whose destructor closes it; self-assignment changes
// nothing.
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(size_, other.size_);
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
}

// Reads until the buffer is full or the file ends, so a count below the buffer's size means the
// end was reached. An error discards what was read before it.
Result<std::size_t> ReadOnlyFile::readAt(std::uint64_t offset, std::span<unsigned char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    // The offset travels in two 32-bit halves: 0x140000000 gives Offset 0x40000000 and OffsetHigh
    // 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), buffer.data() + done, want, &got, &at)) {
      // With an explicit offset, a read at or past the end fails with this code; that is the end,
      // not an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return lastError();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace vadero::platform
