#include "platform/read_only_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace vadero::platform {

const bool kWindowsFileNames = true;

namespace {

SysError lastError() { return SysError{GetLastError()}; }

// The most one ReadFile is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// --- the archive -------------------------------------------------------------

Result<std::optional<ReadOnlyFile>> ReadOnlyFile::open(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  // A pipe or a character device (CON, NUL, a serial port) is never read.
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    const SysError error = lastError();
    CloseHandle(handle);
    if (type == FILE_TYPE_UNKNOWN && error.code != NO_ERROR) return error;
    return std::optional<ReadOnlyFile>();
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    const SysError error = lastError();
    CloseHandle(handle);
    return error;
  }
  return std::optional<ReadOnlyFile>(ReadOnlyFile(reinterpret_cast<std::intptr_t>(handle),
                                                  static_cast<std::uint64_t>(size.QuadPart)));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(size_, other.size_);
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
}

Result<std::size_t> ReadOnlyFile::readAt(std::uint64_t offset, std::span<unsigned char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), buffer.data() + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return lastError();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace vadero::platform
