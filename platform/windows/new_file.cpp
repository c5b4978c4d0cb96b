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

Result<void> writeAll(HANDLE handle, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), want, &written, nullptr)) return lastError();
    if (written == 0) return SysError{ERROR_WRITE_FAULT};
    bytes = bytes.subspan(written);
  }
  return {};
}

// Marks the open file to be removed when its last handle closes, or takes the mark back.
bool markForRemoval(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

std::string pathIn(const std::string& directoryPath, const std::string& name) {
  std::string path = directoryPath;
  path += '\\';
  path += name;
  return path;
}

std::string hiddenStemIn(const std::string& directoryPath, const std::string& finalName) {
  // Named like a hidden file elsewhere, and short enough for any name limit.
  return pathIn(directoryPath, hiddenStem(finalName));
}

// Moves the file at `temporaryPath` onto `finalPath`, replacing what bears
// it where `flags` say so: false where the name is taken and may not be.
Result<bool> moveFile(const std::string& temporaryPath, const std::string& finalPath, DWORD flags) {
  if (MoveFileExW(longPath(temporaryPath).c_str(), longPath(finalPath).c_str(), flags)) return true;
  const DWORD code = GetLastError();
  const bool taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && taken) return false;
  return SysError{code};
}

// Makes a new file under a fresh name beginning with `stem`, open in
// `handle` for `access`; gives its path.
Result<std::string> makeHidden(const std::string& stem, DWORD access, HANDLE& handle) {
  return makeUnderFreshName(stem, [access, &handle](const std::string& path) -> Result<void> {
    // FILE_SHARE_DELETE lets an interrupt remove it while it is open here.
    handle = CreateFileW(longPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    return {};
  });
}

}  // namespace

SystemNewFile::SystemNewFile(std::string directoryPath, const std::string& finalName)
    : directoryPath_(std::move(directoryPath)), stem_(hiddenStemIn(directoryPath_, finalName)) {}

Result<void> SystemNewFile::create(DWORD moreAccess) {
  auto made = makeHidden(stem_, GENERIC_WRITE | moreAccess, handle_);
  if (!made) return made.error();
  temporaryPath_ = std::move(made.value());
  registeredPath_ = longPath(temporaryPath_);
  registerTemporaryFile(registeredPath_.c_str());
  return {};
}

Result<void> SystemNewFile::write(std::span<const unsigned char> bytes) {
  return writeAll(handle_, bytes);
}

// False means the name is taken and `replace` is off. The temporary file then remains, closed, to
// be committed under another name or discarded.
Result<bool> SystemNewFile::commit(const std::string& finalName, bool replace) {
  return moveOnto(finalName, replace ? MOVEFILE_REPLACE_EXISTING : 0, false);
}

Result<void> SystemNewFile::commitAsResult(const std::string& finalName) {
  // With replacing allowed, moveOnto never returns false, so only errors matter here. The last
  // argument marks the whole run as done, after which Ctrl-C no longer ends it.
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
  const std::string finalPath = pathIn(directoryPath_, finalName);
  // The move is the commit point: no interrupt between it and forgetting the
  // temporary file.
  InterruptsHeld held;
  auto moved = moveFile(temporaryPath_, finalPath, flags);
  if (!moved || !moved.value()) return moved;
  committed_ = true;
  if (result) {
    held.forgetCommitted();
  } else {
    held.forgetTemporaryFile();
  }
  return true;
}

void SystemNewFile::discard() {
  // Nothing to do after a commit, or when create() never succeeded.
  if (handle_ == INVALID_HANDLE_VALUE && (committed_ || temporaryPath_.empty())) return;
  InterruptsHeld held;
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  if (!committed_) DeleteFileW(longPath(temporaryPath_).c_str());
  // Forgotten before the string is cleared, because the registered pointer leads into it.
  held.forgetTemporaryFile();
  temporaryPath_.clear();
}

// --- files that remove themselves --------------------------------------------

Result<std::unique_ptr<NewFile>> MarkedNewFile::create(const std::string& directoryPath,
                                                       const std::string& finalName) {
  std::unique_ptr<MarkedNewFile> file(new MarkedNewFile(directoryPath));
  HANDLE& handle = file->handle_;
  auto made = makeHidden(hiddenStemIn(directoryPath, finalName), GENERIC_WRITE | DELETE, handle);
  if (!made) return made.error();
  file->temporaryPath_ = std::move(made.value());
  // Where the file system keeps no such mark, the file is made on the thread
  // that removes it on an interrupt: nothing here.
  if (!markForRemoval(handle, true)) {
    CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
    DeleteFileW(longPath(file->temporaryPath_).c_str());
    return std::unique_ptr<NewFile>();
  }
  return std::unique_ptr<NewFile>(std::move(file));
}

MarkedNewFile::~MarkedNewFile() {
  // Removed with its last handle unless committed.
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

Result<void> MarkedNewFile::write(std::span<const unsigned char> bytes) {
  return writeAll(handle_, bytes);
}

Result<bool> MarkedNewFile::commit(const std::string& finalName, bool replace) {
  const std::string finalPath = pathIn(directoryPath_, finalName);
  // Unmarked only while it is moved: an interrupt meanwhile waits, and a
  // file left where it was is marked again.
  InterruptsHeld held;
  if (!markForRemoval(handle_, false)) return lastError();
  auto moved = moveFile(temporaryPath_, finalPath, replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!moved || !moved.value()) {
    if (!markForRemoval(handle_, true)) {
      const SysError unmarked = lastError();
      // Without its mark it would outlive the run: it goes now.
      CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
      DeleteFileW(longPath(temporaryPath_).c_str());
      return unmarked;
    }
    return moved;
  }
  if (!CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) return lastError();
  return true;
}

}  // namespace vadero::platform::windows
