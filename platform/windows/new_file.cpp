#include "platform/windows/new_file.hpp"

#include <algorithm>
#include <utility>

#include "platform/temporary_name.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/temporary_file.hpp"

namespace vadero::platform::windows {
namespace {

SysError lastError() { return SysError{GetLastError()}; }

// The most one WriteFile is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

}  // namespace

SystemNewFile::SystemNewFile(std::string directoryPath, const std::string& finalName)
    : directoryPath_(std::move(directoryPath)) {
  // Named like a hidden file elsewhere, and short enough for any name limit.
  stem_ = directoryPath_ + '\\' + hiddenStem(finalName);
}

Result<void> SystemNewFile::create(DWORD moreAccess) {
  auto made =
      makeUnderFreshName(stem_, [this, moreAccess](const std::string& path) -> Result<void> {
        // FILE_SHARE_DELETE lets an interrupt remove it while it is open here.
        handle_ = CreateFileW(longPath(path).c_str(), GENERIC_WRITE | moreAccess,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return lastError();
        return {};
      });
  if (!made) return made.error();
  temporaryPath_ = std::move(made.value());
  registeredPath_ = longPath(temporaryPath_);
  registerTemporaryFile(registeredPath_.c_str());
  return {};
}

Result<void> SystemNewFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), want, &written, nullptr)) return lastError();
    if (written == 0) return SysError{ERROR_WRITE_FAULT};
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<bool> SystemNewFile::commit(const std::string& finalName, bool replace) {
  return moveOnto(finalName, replace ? MOVEFILE_REPLACE_EXISTING : 0, false);
}

Result<void> SystemNewFile::commitAsResult(const std::string& finalName) {
  auto moved = moveOnto(finalName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true);
  if (!moved) return moved.error();
  return {};
}

Result<void> SystemNewFile::close() {
  if (handle_ != INVALID_HANDLE_VALUE &&
      !CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) {
    return lastError();
  }
  return {};
}

Result<bool> SystemNewFile::moveOnto(const std::string& finalName, DWORD flags, bool result) {
  if (auto closed = close(); !closed) return closed.error();
  std::string finalPath = directoryPath_;
  finalPath += '\\';
  finalPath += finalName;
  // The move is the commit point: no interrupt between it and forgetting the
  // temporary file.
  InterruptsHeld held;
  if (!MoveFileExW(longPath(temporaryPath_).c_str(), longPath(finalPath).c_str(), flags)) {
    const DWORD code = GetLastError();
    const bool taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && taken) return false;
    return SysError{code};
  }
  committed_ = true;
  if (result) {
    held.forgetCommitted();
  } else {
    held.forgetTemporaryFile();
  }
  return true;
}

void SystemNewFile::discard() {
  if (handle_ == INVALID_HANDLE_VALUE && (committed_ || temporaryPath_.empty())) return;
  InterruptsHeld held;
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  if (!committed_) DeleteFileW(longPath(temporaryPath_).c_str());
  held.forgetTemporaryFile();
  temporaryPath_.clear();
}

}  // namespace vadero::platform::windows
