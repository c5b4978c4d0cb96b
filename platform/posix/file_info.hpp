// What the POSIX implementations share of looking at files: how a directory
// is held, errno as an error, and what stat says as the seam's identities and
// types.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.hpp"

namespace vadero::platform::posix {

// Enough to make, open, look up and rename entries inside a directory,
// without permission to read it.
#ifdef O_PATH
inline constexpr int kDirectoryHandleFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kDirectoryHandleFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

inline SysError lastError() { return SysError{static_cast<unsigned long>(errno)}; }

inline void closeKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

inline FileId idOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What a name leads to, once any link is followed.
inline EntryType typeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Directory;
  return EntryType::Special;
}

inline FileInfo infoOf(const struct stat& st) {
  return FileInfo{idOf(st), typeOfMode(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace vadero::platform::posix
