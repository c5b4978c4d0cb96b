/*
 * Turns a directory tree into a map from relative path to a line of text about each entry, and
 * lists how two such maps differ. takeSnapshot walks the tree and describeEntry writes the lines;
 * unchanged compares them as plain text, so both snapshots must be taken with the same
 * DirectoryTimes. backdatedSnapshot first moves the modification times far into the past, so that
 * a later write shows even when it leaves size and contents as they were.
 */
#include "tests/support/snapshot.hpp"

#include "tests/support/fixtures.hpp"
#include "tests/support/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace vadero::test {

namespace {

std::string describeEntry(const std::filesystem::path& path, DirectoryTimes directoryTimes) {
  struct stat status {};
  // lstat describes a link itself and not its target. A failure becomes the entry's text, so it
  // shows up as a difference.
  if (lstat(path.c_str(), &status) != 0) {
    return "cannot be looked at";
  }
  std::ostringstream text;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  const bool directory = S_ISDIR(status.st_mode);
  text << (directory                  ? "directory"
           : S_ISREG(status.st_mode)  ? "file"
           : S_ISLNK(status.st_mode)  ? "link"
           : S_ISFIFO(status.st_mode) ? "fifo"
                                      : "other")
       << " mode " << mode << " owner " << status.st_uid << ":" << status.st_gid;
  if (!directory) {
    text << " size " << status.st_size;
  }
  // Adding or removing an entry changes its directory's time, so the caller chooses whether that
  // counts.
  if (!directory || directoryTimes == DirectoryTimes::compared) {
    text << " mtime " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
  }
  if (S_ISREG(status.st_mode)) {
    const auto contents = readFile(path);
    if (!contents) {
      text << " unreadable";
    } else {
      // std::hex stays set on the stream, but for a regular file no number follows.
      text << " crc " << std::hex << crcOf(*contents);
    }
  }
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    text << " to " << std::filesystem::read_symlink(path, error);
  }
  return text.str();
}

}  // namespace

Snapshot takeSnapshot(const std::filesystem::path& root, DirectoryTimes directoryTimes) {
  Snapshot snapshot;
  // The iterator does not yield the root itself, so it is added by hand.
  snapshot["."] = describeEntry(root, directoryTimes);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    snapshot[std::filesystem::relative(it->path(), root).generic_string()] =
        describeEntry(it->path(), directoryTimes);
  }
  if (error) {
    // The test fails, but the entries gathered so far are still returned.
    ADD_FAILURE() << "cannot walk " << root << ": " << error.message();
  }
  return snapshot;
}

Snapshot backdatedSnapshot(const std::filesystem::path& root, DirectoryTimes directoryTimes) {
  // UTIME_OMIT leaves the access time alone; only the modification time is set.
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = 1'000'000'000, .tv_nsec = 0}};
  const auto backdate = [&](const std::filesystem::path& path) {
    // Without the flag, a link's target would be changed in place of the link.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      ADD_FAILURE() << "cannot set the time of " << path << ": " << std::strerror(errno);
    }
  };
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    backdate(it->path());
  }
  backdate(root);
  return takeSnapshot(root, directoryTimes);
}

// The first pass finds what is gone or different, the second only what is new, so no path is
// reported twice.
testing::AssertionResult unchanged(const Snapshot& before, const Snapshot& after) {
  std::ostringstream problems;
  for (const auto& [path, description] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      problems << "\n  gone:    " << path << " (" << description << ")";
    } else if (found->second != description) {
      problems << "\n  changed: " << path << ": " << description << " -> " << found->second;
    }
  }
  for (const auto& [path, description] : after) {
    if (!before.contains(path)) {
      problems << "\n  new:     " << path << " (" << description << ")";
    }
  }
  if (problems.str().empty()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the disk changed:" << problems.str();
}

}  // namespace vadero::test
