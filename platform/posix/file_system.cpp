#include "platform/file_system.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/file_info.hpp"
#include "platform/posix/new_file.hpp"
#include "platform/posix/scratch_file.hpp"
#include "platform/posix/shared_directory.hpp"
#include "platform/posix/temporary_file.hpp"
#include "platform/temporary_name.hpp"

namespace vadero::platform {

std::string SysError::text() const { return std::strerror(static_cast<int>(code)); }

bool SysError::outOfResources() const { return code == EMFILE || code == ENFILE || code == ENOMEM; }

bool SysError::outOfRoom() const { return code == ENOSPC || code == EDQUOT; }

SysError SysError::isADirectory() { return SysError{EISDIR}; }

SysError SysError::notFound() { return SysError{ENOENT}; }

bool SysError::nameTaken() const { return code == EEXIST; }

using posix::closeKeepingErrno;
using posix::idOf;
using posix::infoOf;
using posix::kDirectoryHandleFlags;
using posix::lastError;

// --- looking up ------------------------------------------------------------

Result<FileInfo> lookUp(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return lastError();
  return infoOf(st);
}

bool nameExists(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// --- reading ---------------------------------------------------------------

namespace {

// O_NONBLOCK: should the name be a FIFO after all, the open must not wait for
// a writer. It changes nothing for a regular file.
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// A descriptor's entry in /proc: the file it holds, opened afresh without its
// name, and how an unnamed file is given one (which needs no privilege,
// unlike linkat with AT_EMPTY_PATH). Made in place, without allocating, as
// the threads that open files to pack them have no memory to spare.
struct ProcEntry {
  char path[32];
};

ProcEntry procEntryOf(int fd) {
  constexpr std::string_view kPrefix = "/proc/self/fd/";
  ProcEntry entry{};
  kPrefix.copy(entry.path, kPrefix.size());
  std::to_chars(entry.path + kPrefix.size(), entry.path + sizeof entry.path - 1, fd);
  return entry;
}

// Whether the descriptor's entry in /proc leads to the file fstat found.
bool procLeadsTo(int fd, const struct stat& held) {
  struct stat viaProc {};
  return stat(procEntryOf(fd).path, &viaProc) == 0 && idOf(viaProc) == idOf(held);
}

// Opens for reading the very file a descriptor holds, through /proc, which
// needs neither its name nor the working directory.
int reopenThroughProc(int fd) { return ::open(procEntryOf(fd).path, kReadFlags); }

#ifdef O_PATH
// A path descriptor opens nothing: it wakes no device driver and waits on no
// FIFO, and fstat tells what it is.
constexpr int kLookFlags = O_PATH | O_CLOEXEC;

// Whether /proc opens the files that path descriptors hold; asked once, of
// the root directory, as it is the same for every file of the process.
bool procReopens() {
  static const bool reopens = [] {
    const int fd = ::open("/", kLookFlags | O_DIRECTORY);
    if (fd < 0) return false;
    struct stat st {};
    const bool leads = fstat(fd, &st) == 0 && procLeadsTo(fd, st);
    close(fd);
    return leads;
  }();
  return reopens;
}

// Opens for reading, at once, the file a path descriptor was taken of.
// Without /proc the name is opened once more in its directory, and what it
// leads to must still be the file that was checked; only there can a file
// swapped in during that moment be opened before it is refused.
int reopenForReading(int pathFd, int dirFd, const std::string& name, const struct stat& checked) {
  const int fd = reopenThroughProc(pathFd);
  if (fd >= 0 || errno != ENOENT) return fd;
  const int byName = ::openat(dirFd, name.c_str(), kReadFlags);
  if (byName < 0) return byName;
  struct stat st {};
  if (fstat(byName, &st) == 0 && idOf(st) == idOf(checked)) return byName;
  close(byName);
  errno = ENOENT;  // the file that was checked no longer bears the name
  return -1;
}
#else
// Without path descriptors the file itself is opened to be looked at.
constexpr int kLookFlags = kReadFlags;
bool procReopens() { return false; }
int reopenForReading(int fd, int, const std::string&, const struct stat&) { return dup(fd); }
#endif

}  // namespace

Result<InputFile::Opened> InputFile::open(const std::string& name) {
  return openAt(AT_FDCWD, name);
}

Result<InputFile::Opened> InputFile::openAt(std::intptr_t directory, const std::string& name) {
  const int dirFd = static_cast<int>(directory);
  const int looked = ::openat(dirFd, name.c_str(), kLookFlags);
  if (looked < 0) return lastError();
  struct stat st {};
  if (fstat(looked, &st) != 0) {
    closeKeepingErrno(looked);
    return lastError();
  }
  Opened opened{infoOf(st), std::nullopt};
  // Only once fstat has shown a regular file is that same file opened for
  // reading: through /proc when it is read, or else here and now, while the
  // directory the name is relative to is sure to be open.
  if (!S_ISREG(st.st_mode)) {
    close(looked);
  } else if (procReopens()) {
    opened.file.emplace(InputFile(looked, true));
  } else {
    const int fd = reopenForReading(looked, dirFd, name, st);
    if (fd < 0) {
      closeKeepingErrno(looked);
      return lastError();
    }
    close(looked);
    opened.file.emplace(InputFile(fd, false));
  }
  return opened;
}

InputFile::~InputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

Result<void> InputFile::openForReading() {
  if (!looked_) return {};
  const int fd = reopenThroughProc(static_cast<int>(handle_));
  if (fd < 0) return lastError();
  close(static_cast<int>(std::exchange(handle_, fd)));
  looked_ = false;
  return {};
}

Result<std::size_t> InputFile::readAt(std::uint64_t offset, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(),
                        static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lastError();
  }
}

// --- the working directory ---------------------------------------------------

Result<void> changeDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) return lastError();
  return {};
}

std::size_t openFilesLimit() {
  constexpr rlim_t kMost = 1 << 16;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return static_cast<std::size_t>(std::min(limit.rlim_cur, kMost));
}

// The table covers the highest descriptor ever taken, so taking one `more`
// above the lowest free (a copy of a descriptor opened for the purpose) and
// closing both leaves room for all of them.
void reserveDescriptors(std::size_t more) {
  rlimit limit{};
  if (more == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const int lowest = ::open("/", kLookFlags | O_DIRECTORY);
  if (lowest < 0) return;  // none free: there is nothing to make room for
  const rlim_t wanted = static_cast<rlim_t>(lowest) + more;
  const rlim_t highest = std::min<rlim_t>(
      {wanted, limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur - 1, INT_MAX});
  if (highest > static_cast<rlim_t>(lowest)) {
    const int copy = fcntl(lowest, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (copy >= 0) ::close(copy);  // where it failed, the table grows later as it would have
  }
  ::close(lowest);
}

// --- the archive file --------------------------------------------------------

namespace {

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The file a name finally designates, so that an archive reached through a
// link is replaced where it lies and the link stays. A dangling link leads
// to where the new archive is to be made. A link is followed only where it
// may be trusted in its directory.
Result<std::string> resolveLinks(std::string name) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
    struct stat directory {};
    if (stat(directoryOf(name).c_str(), &directory) != 0) return lastError();
    if (!posix::mayTrust(geteuid(), link.st_uid, directory.st_mode, directory.st_uid)) {
      return SysError{EACCES};
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(name.c_str(), target.data(), target.size());
    if (length <= 0) return name;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = name.rfind('/');
    if (target.front() != '/' && slash != std::string::npos) {
      target.insert(0, name, 0, slash + 1);
    }
    name = std::move(target);
  }
  return name;  // a loop of links: refused when it is looked at
}

// The archive that a final name holds, if any. Refuses a name that could not
// be replaced by a complete archive, and one planted by another user where
// anyone may plant one: the new archive would keep its owner and mode.
Result<std::optional<struct stat>> examineFinalName(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return lastError();
  }
  if (S_ISDIR(st.st_mode)) return SysError{EISDIR};
  // Renaming over a device or a FIFO would destroy it rather than write to it.
  if (!S_ISREG(st.st_mode)) return SysError{EINVAL};
  struct stat directory {};
  if (stat(directoryOf(name).c_str(), &directory) != 0) return lastError();
  if (!posix::mayTrust(geteuid(), st.st_uid, directory.st_mode, directory.st_uid)) {
    return SysError{EACCES};
  }
  if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return lastError();
  return std::optional<struct stat>(st);
}

// What a new file gets: 0666 less the umask. Read by setting it, so this
// runs before the run starts any thread that could create files meanwhile.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Asks the system to begin writing bytes just written out to the disk, and
// returns without waiting, so that the sync when the archive is committed
// finds little left to do.
void startWriteback(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  if (length > 0 && sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                                    SYNC_FILE_RANGE_WRITE) != 0) {
    // Deliberately ignored: it is only a hint, and the sync at commit writes
    // out whatever is left and reports any error in doing so.
  }
#else
  (void)fd, (void)offset, (void)length;
#endif
}

}  // namespace

std::string temporarySuffix(unsigned attempt) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uniqueSuffix(static_cast<unsigned long long>(now.tv_nsec) ^
                      (static_cast<unsigned long long>(getpid()) << 20) ^
                      (static_cast<unsigned long long>(attempt) << 50));
}

struct OutputFile::State {
  int dirFd = -1;
  bool dirSyncable = false;  // open for reading, which fsync needs
  std::optional<posix::SystemNewFile> file;
  std::uint64_t position = 0;  // the file offset, where write puts its bytes
  std::string finalBase;
  FileId id;
  // Whether an archive bore the final name when this one was begun.
  bool replacing = false;
  // What the archive gets just before it takes its place.
  mode_t finalMode = 0;
  std::optional<std::pair<uid_t, gid_t>> finalOwner;
  // What it has while it is written.
  struct stat initial {};

  ~State() {
    file.reset();  // removed by way of the directory, so first
    if (dirFd >= 0) close(dirFd);
  }

  int fd() const { return file->fd(); }

  // Gives the complete file its final name. One found there at the start is
  // replaced, and so is one that took the name meanwhile.
  Result<void> takeFinalName() {
    auto placed = file->commit(finalBase, replacing);
    if (placed && !placed.value()) placed = file->commit(finalBase, true);
    if (!placed) return placed.error();
    return {};
  }

  // The old archive's owner and permissions, or a new file's.
  Result<void> settleAttributes() const {
    if (finalOwner &&
        (finalOwner->first != initial.st_uid || finalOwner->second != initial.st_gid) &&
        fchown(fd(), finalOwner->first, finalOwner->second) != 0) {
      return lastError();
    }
    if (finalMode != (initial.st_mode & 07777) && fchmod(fd(), finalMode) != 0) return lastError();
    return {};
  }

  // Makes the new name last through a power loss. A directory that cannot
  // be read cannot be synced, and some file systems sync none.
  Result<void> syncDirectory() const {
    if (!dirSyncable || fsync(dirFd) == 0 || errno == EINVAL) return {};
    return lastError();
  }
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;

OutputFile::~OutputFile() {
  if (state_) discard();
}

Result<OutputFile> OutputFile::createBeside(const std::string& finalName) {
  const auto target = resolveLinks(finalName);
  if (!target) return target.error();
  const auto existing = examineFinalName(target.value());
  if (!existing) return existing.error();

  auto state = std::make_unique<State>();
  const std::size_t slash = target->rfind('/');
  state->finalBase = slash == std::string::npos ? target.value() : target->substr(slash + 1);
  if (state->finalBase.empty()) return SysError{EISDIR};

  const std::string directory = directoryOf(target.value());
  state->dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  state->dirSyncable = state->dirFd >= 0;
  if (state->dirFd < 0) state->dirFd = open(directory.c_str(), kDirectoryHandleFlags);
  if (state->dirFd < 0) return lastError();

  if (const std::optional<struct stat>& old = existing.value()) {
    state->replacing = true;
    state->finalMode = old->st_mode & 0777;
    if (geteuid() == 0) state->finalOwner.emplace(old->st_uid, old->st_gid);
  } else {
    state->finalMode = newFileMode();
  }

  // Readable by no one else until it takes its place.
  state->file.emplace(state->dirFd, state->finalBase);
  if (auto created = state->file->create(0600); !created) return created.error();
  if (fstat(state->fd(), &state->initial) != 0) return lastError();
  OutputFile file(std::move(state));
  file.state_->id = idOf(file.state_->initial);
  return file;
}

FileId OutputFile::id() const { return state_->id; }

Result<void> OutputFile::write(std::span<const std::byte> bytes) {
  const std::uint64_t start = state_->position;
  while (!bytes.empty()) {
    ssize_t n = ::write(state_->fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return SysError{EIO};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    state_->position += static_cast<std::uint64_t>(n);
  }
  startWriteback(state_->fd(), start, state_->position - start);
  return {};
}

Result<void> OutputFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  const std::uint64_t start = offset;
  while (!bytes.empty()) {
    ssize_t n = pwrite(state_->fd(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return SysError{EIO};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  startWriteback(state_->fd(), start, offset - start);
  return {};
}

Result<void> OutputFile::seek(std::uint64_t offset) {
  if (lseek(state_->fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return lastError();
  state_->position = offset;
  return {};
}

Result<void> OutputFile::truncate(std::uint64_t length) {
  if (ftruncate(state_->fd(), static_cast<off_t>(length)) != 0) return lastError();
  return {};
}

Result<std::unique_ptr<ScratchSpace>> OutputFile::openScratch() const {
  return posix::ScratchFile::openIn(state_->dirFd);
}

Result<void> OutputFile::commit() {
  State& state = *state_;
  if (auto settled = state.settleAttributes(); !settled) return settled;
  if (fsync(state.fd()) != 0) return lastError();

  // Taking the final name is the commit point. No signal may come between
  // giving the file a name, renaming it and forgetting the temporary name: a
  // handler in between would remove a name that has just been freed (and may
  // belong to someone else by then) or end a run whose archive is already in
  // place.
  posix::CleanupSignalsHeld held;
  if (auto placed = state.takeFinalName(); !placed) return placed;
  // The run has done what it was asked: it ends with its own status, and a
  // signal from now on, or held since the rename, no longer ends it.
  held.keepUntilExit();
  const Result<void> synced = state.syncDirectory();
  state_.reset();
  return synced;
}

void OutputFile::discard() {
  if (!state_) return;
  state_->file->discard();
  state_.reset();
}

}  // namespace vadero::platform
