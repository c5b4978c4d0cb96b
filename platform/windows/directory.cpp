#include "platform/directory.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "platform/windows/long_path.hpp"
#include "platform/windows/new_file.hpp"

namespace vadero::platform {
namespace {

using windows::longPath;
using windows::widened;

// Must run right after the call that failed, before another Win32 call can overwrite the thread's
// code.
SysError lastError() { return SysError{GetLastError()}; }

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack.
constexpr DWORD kStoppedOnLink = 681;

// A file index is unique only within its volume, so the serial number goes with it. The two halves
// make 64 bits: high 1 and low 2 give 0x100000002.
FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The reparse point is tested first because a junction or a link to a directory carries both
// attributes, and would otherwise pass for a plain directory.
EntryType typeOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
  return EntryType::File;
}

}  // namespace

// --- directories -------------------------------------------------------------

// Windows makes and opens by full path: the directory's handle, held without
// sharing deletion, keeps it from being moved or replaced while it is used.
namespace {

// Owns the handle, and is passed on by unique_ptr: a copy would close the same handle twice.
struct DirectoryState {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileId id;
  ~DirectoryState() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  std::string pathOf(std::string_view name) const {
    std::string full = path;
    full += '\\';
    full += name;
    return full;
  }
};

class SystemDirectory final : public Directory {
 public:
  explicit SystemDirectory(std::unique_ptr<DirectoryState> state) : state_(std::move(state)) {}

  FileId id() const override { return state_->id; }
  Result<Listing> list() const override;
  Result<FileInfo> lookUp(const std::string& name) const override;
  Result<EntryType> typeOf(const std::string& name) const override;
  Result<bool> makeDirectory(const std::string& name) const override;
  Result<std::unique_ptr<Directory>> openChild(const std::string& name,
                                               bool followLinks) const override;
  Result<std::unique_ptr<Directory>> openParent() const override;
  Result<OpenedFile> openFile(const std::string& name) const override;
  Result<std::unique_ptr<NewFile>> createFileBeside(const std::string& finalName) const override;
  Result<void> removeFile(const std::string& name) const override {
    if (!DeleteFileW(longPath(state_->pathOf(name)).c_str())) return lastError();
    return {};
  }
  // A file with a name of its own, but one that goes with its last handle
  // until it is committed, as an unnamed file would.
  Result<std::unique_ptr<NewFile>> createUnnamedFileBeside(
      const std::string& finalName) const override {
    return windows::MarkedNewFile::create(state_->path, finalName);
  }

 private:
  std::unique_ptr<DirectoryState> state_;
};

// Opens what is at `path` as a directory, refusing a reparse point unless
// `followLinks`.
Result<std::unique_ptr<Directory>> openDirectory(const std::string& path, bool followLinks) {
  // The state owns the handle from the start, so each early return below closes it. The error code
  // is read before that happens.
  auto state = std::make_unique<DirectoryState>();
  state->path = path;
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, which lets the
  // attribute test below see it.
  state->handle = CreateFileW(
      longPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (state->handle == INVALID_HANDLE_VALUE) return lastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(state->handle, &info)) return lastError();
  // Asked of the open handle, not of the path, so the answer is about the very object that is
  // being held.
  if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return SysError{kStoppedOnLink};
  }
  // The open also succeeds for an ordinary file, or for a link to one when links are followed.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return SysError{ERROR_DIRECTORY};
  state->id = idOf(info);
  return std::unique_ptr<Directory>(std::make_unique<SystemDirectory>(std::move(state)));
}

Result<void> makeWithParents(const std::string& path) {
  for (std::size_t separator = path.find_first_of("\\/", 1);;
       separator = path.find_first_of("\\/", separator + 1)) {
    const std::string prefix = path.substr(0, separator);
    const bool made = CreateDirectoryW(widened(prefix).c_str(), nullptr) != 0;
    // Drive letters and existing parents refuse in several ways; only the
    // last one's failure counts.
    if (separator == std::string::npos) {
      if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
      return {};
    }
  }
}

// The directory at a path that exists, by its full path.
Result<std::unique_ptr<Directory>> openByFullPath(const std::string& path) {
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(widened(path).c_str(), MAX_PATH, full, nullptr);
  if (length == 0) return lastError();
  if (length >= MAX_PATH) return SysError{ERROR_FILENAME_EXCED_RANGE};
  std::string fullPath = windows::narrowed({full, length});
  while (fullPath.size() > 3 && (fullPath.back() == '\\' || fullPath.back() == '/')) {
    fullPath.pop_back();
  }
  return openDirectory(fullPath, true);
}

}  // namespace

Result<std::unique_ptr<Directory>> openOrCreateDirectory(const std::string& path) {
  if (GetFileAttributesW(widened(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!isMissing(GetLastError())) return lastError();
    if (auto made = makeWithParents(path); !made) return made.error();
  }
  return openByFullPath(path);
}

Result<std::unique_ptr<Directory>> openWorkingDirectory() { return openByFullPath("."); }

Result<Listing> SystemDirectory::list() const {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(longPath(state_->pathOf("*")).c_str(), &found);
  Listing listing;
  if (find == INVALID_HANDLE_VALUE) {
    // Only a drive's root lacks "." and "..", so only there can an empty
    // directory match nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;
    return lastError();
  }
  do {
    listing.entries.push_back(
        ListedEntry{windows::narrowed(found.cFileName), typeOfAttributes(found.dwFileAttributes)});
  } while (FindNextFileW(find, &found));
  if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) listing.fetchError = code;
  FindClose(find);
  return listing;
}

// Follows links, unlike typeOf, which reports the link itself. The free lookUp recognises the long
// form by its prefix and then uses the wide functions.
Result<FileInfo> SystemDirectory::lookUp(const std::string& name) const {
  return platform::lookUp(windows::longForm(state_->pathOf(name)));
}

// A missing name is an answer here, not an error.
Result<EntryType> SystemDirectory::typeOf(const std::string& name) const {
  const DWORD attributes = GetFileAttributesW(longPath(state_->pathOf(name)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (isMissing(GetLastError())) return EntryType::Missing;
    return lastError();
  }
  return typeOfAttributes(attributes);
}

Result<OpenedFile> SystemDirectory::openFile(const std::string& name) const {
  auto opened = InputFile::open(windows::longForm(state_->pathOf(name)));
  if (!opened) return opened.error();
  return openedFileOf(std::move(opened.value()));
}

// False means the name was already taken, be it by a directory or by something else.
Result<bool> SystemDirectory::makeDirectory(const std::string& name) const {
  if (CreateDirectoryW(longPath(state_->pathOf(name)).c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return lastError();
}

Result<std::unique_ptr<Directory>> SystemDirectory::openChild(const std::string& name,
                                                              bool followLinks) const {
  return openDirectory(state_->pathOf(name), followLinks);
}

// The path less its last name: the directory it was opened from, links
// followed as they were then.
Result<std::unique_ptr<Directory>> SystemDirectory::openParent() const {
  const std::size_t separator = state_->path.find_last_of("\\/");
  if (separator == std::string::npos) return SysError{ERROR_PATH_NOT_FOUND};
  return openDirectory(state_->path.substr(0, separator), true);
}

// --- new files ---------------------------------------------------------------

Result<std::unique_ptr<NewFile>> SystemDirectory::createFileBeside(
    const std::string& finalName) const {
  // The new file gets a copy of the path but no share in the handle, so the directory stays pinned
  // only while this object lives. The 0 asks for no access beyond writing.
  auto file = std::make_unique<windows::SystemNewFile>(state_->path, finalName);
  if (auto created = file->create(0); !created) return created.error();
  return std::unique_ptr<NewFile>(std::move(file));
}

}  // namespace vadero::platform
