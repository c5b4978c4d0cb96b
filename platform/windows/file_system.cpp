#include "platform/file_system.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "platform/temporary_name.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/new_file.hpp"

namespace vadero::platform {

std::string SysError::text() const {
  wchar_t buffer[512];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(code), 0, buffer, 512, nullptr);
  if (length == 0) return "Unknown error " + std::to_string(code);
  // The system's texts end in ".\r\n"; whoever prints one adds the full stop.
  std::string text = windows::narrowed({buffer, length});
  while (!text.empty() &&
         (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back())))) {
    text.pop_back();
  }
  return text;
}

bool SysError::outOfResources() const {
  switch (code) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT: return true;
    default: return false;
  }
}

bool SysError::outOfRoom() const {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64's headers lack: "An
// operation is not supported on a directory".
SysError SysError::isADirectory() { return SysError{336}; }

SysError SysError::notFound() { return SysError{ERROR_FILE_NOT_FOUND}; }

bool SysError::nameTaken() const { return code == ERROR_FILE_EXISTS; }

namespace {

using windows::widened;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

SysError lastError() { return SysError{GetLastError()}; }

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A handle closed when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens a name only to ask about it; directories open too. A path in its
// long form (windows::longForm) is opened past MAX_PATH.
ScopedHandle openForQuery(const std::string& name, DWORD flags = 0, DWORD share = kShareAll) {
  flags |= FILE_FLAG_BACKUP_SEMANTICS;
  return ScopedHandle(CreateFileW(widened(name).c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Result<FileInfo> infoOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return lastError();
  FileInfo result{idOf(info), EntryType::Directory,
                  (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD kind = GetFileType(handle);
    if (kind == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return lastError();
    result.type = kind == FILE_TYPE_DISK ? EntryType::File : EntryType::Special;
  }
  return result;
}

Result<FileInfo> infoOfName(const std::string& name) {
  ScopedHandle handle = openForQuery(name);
  if (!handle.valid()) return lastError();
  return infoOfHandle(handle.get());
}

// A string from a Win32 function that returns the length it wrote, or the
// size it needs when the buffer is too small, or 0 on failure: `fill(buffer,
// size)` is called with a larger buffer until the string fits.
template <class Fill>
Result<std::string> fetchString(Fill fill) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return lastError();
    const bool fits = length < text.size();
    text.resize(length);
    if (fits) return windows::narrowed(text);
  }
}

}  // namespace

// --- looking up ------------------------------------------------------------

Result<FileInfo> lookUp(const std::string& name) { return infoOfName(name); }

bool nameExists(const std::string& name) {
  if (GetFileAttributesW(widened(name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

// --- reading ---------------------------------------------------------------

Result<InputFile::Opened> InputFile::open(const std::string& name) {
  // Opened first only to be looked at; the handle for reading is made from
  // that same handle once it has shown a file on disk.
  ScopedHandle query = openForQuery(name);
  if (!query.valid()) return lastError();
  auto info = infoOfHandle(query.get());
  if (!info) return info.error();
  Opened opened{info.value(), std::nullopt};
  if (info->type == EntryType::File) {
    HANDLE handle = ReOpenFile(query.get(), GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    opened.file.emplace(InputFile(reinterpret_cast<std::intptr_t>(handle), false));
  }
  return opened;
}

InputFile::~InputFile() {
  if (handle_ != kNoHandle) CloseHandle(handleOf(handle_));
}

// The handle for reading is made as soon as the file is looked at.
Result<void> InputFile::openForReading() { return {}; }

// The offset goes with the read, in its OVERLAPPED: on a handle opened for
// synchronous reads ReadFile still waits for the bytes, and threads that read
// one file side by side share no position. Reading at or past the end is not
// an error but 0 bytes.
Result<std::size_t> InputFile::readAt(std::uint64_t offset, std::span<std::byte> buffer) {
  const DWORD want = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handleOf(handle_), buffer.data(), want, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return lastError();
  }
  return std::size_t{got};
}

// --- the working directory ---------------------------------------------------

Result<void> changeDirectory(const std::string& path) {
  if (!SetCurrentDirectoryW(widened(path).c_str())) return lastError();
  return {};
}

// Windows limits a process's handles only by its memory.
std::size_t openFilesLimit() { return std::size_t{1} << 16; }

// Windows' handle table grows without stopping the process's other threads.
void reserveDescriptors(std::size_t) {}

// --- the archive file --------------------------------------------------------

namespace {

// The file a name finally designates, so that an archive reached through a
// symbolic link is replaced where it lies and the link stays.
std::string resolveLinks(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(widened(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return name;
  }
  ScopedHandle handle = openForQuery(name);
  if (!handle.valid()) return name;
  auto target = fetchString([&handle](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(handle.get(), buffer, size, FILE_NAME_NORMALIZED);
  });
  return target ? target.value() : name;
}

// Refuses a final name that could not be replaced by a complete archive,
// with the codes Windows gives for writing there; otherwise gives the
// attributes of the file it replaces (none when there is none).
Result<DWORD> checkReplaceable(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(widened(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return DWORD{0};
    return lastError();  // the directory is missing, among others
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    return SysError{ERROR_ACCESS_DENIED};
  }
  return attributes;
}

Result<void> seekTo(HANDLE handle, std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return lastError();
  return {};
}

Result<std::uint64_t> currentPosition(HANDLE handle) {
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) return lastError();
  return static_cast<std::uint64_t>(position.QuadPart);
}

// Does `operation` with the file position at `offset` and then puts the
// position back where it was, as pwrite and ftruncate leave it.
template <class Operation>
Result<void> atOffset(HANDLE handle, std::uint64_t offset, Operation operation) {
  auto saved = currentPosition(handle);
  if (!saved) return saved.error();
  if (auto moved = seekTo(handle, offset); !moved) return moved;
  if (auto done = operation(); !done) return done;
  return seekTo(handle, saved.value());
}

}  // namespace

std::string temporarySuffix(unsigned attempt) {
  return uniqueSuffix(GetTickCount64() ^
                      (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                      (static_cast<unsigned long long>(attempt) << 50));
}

// Full paths, because the working directory moves while the archive is
// written.
struct OutputFile::State {
  std::optional<windows::SystemNewFile> file;
  std::string finalBase;
  FileId id;
  // The replaced archive's attributes, or 0 for a new archive.
  DWORD finalAttributes = 0;

  HANDLE handle() const { return file->handle(); }
  Result<void> write(std::span<const std::byte> bytes) {
    return file->write({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;

OutputFile::~OutputFile() {
  if (state_) discard();
}

Result<OutputFile> OutputFile::createBeside(const std::string& finalName) {
  const std::string target = resolveLinks(finalName);
  const auto old = checkReplaceable(target);
  if (!old) return old.error();

  auto state = std::make_unique<State>();
  state->finalAttributes =
      old.value() & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  auto finalPath = fetchString([&target](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(widened(target).c_str(), size, buffer, nullptr);
  });
  if (!finalPath) return finalPath.error();
  // A full path always has a separator; after the last one comes the name.
  const std::size_t nameStart = finalPath->find_last_of("\\/") + 1;
  state->finalBase = finalPath->substr(nameStart);
  if (state->finalBase.empty()) return SysError{ERROR_INVALID_NAME};

  state->file.emplace(finalPath->substr(0, nameStart - 1), state->finalBase);
  if (auto created = state->file->create(FILE_READ_ATTRIBUTES); !created) return created.error();
  OutputFile file(std::move(state));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.state_->handle(), &info)) {
    return lastError();  // file removes itself
  }
  file.state_->id = idOf(info);
  return file;
}

FileId OutputFile::id() const { return state_->id; }

Result<void> OutputFile::write(std::span<const std::byte> bytes) { return state_->write(bytes); }

Result<void> OutputFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  HANDLE handle = state_->handle();
  return atOffset(handle, offset, [this, bytes] { return state_->write(bytes); });
}

Result<void> OutputFile::seek(std::uint64_t offset) { return seekTo(state_->handle(), offset); }

Result<void> OutputFile::truncate(std::uint64_t length) {
  HANDLE handle = state_->handle();
  return atOffset(handle, length, [handle]() -> Result<void> {
    if (!SetEndOfFile(handle)) return lastError();
    return {};
  });
}

// A file that any name in the archive's directory would give, the walk
// would find: Windows gets no scratch space, and blocks wait for their turn.
Result<std::unique_ptr<ScratchSpace>> OutputFile::openScratch() const {
  return SysError{ERROR_NOT_SUPPORTED};
}

Result<void> OutputFile::commit() {
  if (!FlushFileBuffers(state_->handle())) return lastError();
  if (auto closed = state_->file->close(); !closed) return closed;
  // The old archive's attributes (hidden, say) carry over to the new one.
  if (state_->finalAttributes != 0 &&
      !SetFileAttributesW(windows::longPath(state_->file->temporaryPath()).c_str(),
                          state_->finalAttributes)) {
    return lastError();
  }
  if (auto placed = state_->file->commitAsResult(state_->finalBase); !placed) return placed;
  state_.reset();
  return {};
}

void OutputFile::discard() {
  if (!state_) return;
  state_->file->discard();
  state_.reset();
}

}  // namespace vadero::platform
