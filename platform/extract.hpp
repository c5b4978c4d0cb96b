// What extracting an archive asks of the operating system: reading the
// archive at any offset, and making a tree below one directory without ever
// leaving it. Directories are opened relative to their parent, never through
// a link; a file is written beside its final name and renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace vadero::platform {

// A file opened for reading at any offset.
class ReadOnlyFile {
 public:
  // The regular file the name leads to; nothing, at once and without a byte
  // read, when it leads to a FIFO, a device or a socket, and EISDIR for a
  // directory.
  static Result<std::optional<ReadOnlyFile>> open(const std::string& path);

  ReadOnlyFile(ReadOnlyFile&&) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept;
  ~ReadOnlyFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  // Fills the buffer from `offset` on; fewer bytes only at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<unsigned char> buffer);

 private:
  ReadOnlyFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;
  std::uint64_t size_;
};

// What a name in a directory is, links not followed.
enum class NodeKind { Missing, File, Directory, Link, Other };

class NewFile;

// A directory held open, so that what is made in it lands there even when
// its path changes meanwhile.
class Directory {
 public:
  // The directory at `path`, made with its parents when missing. Links on
  // the way are followed, as whoever names the directory chooses them; on
  // POSIX systems only where Linux's protection of shared directories would
  // follow them (EACCES otherwise), so that in a sticky, world-writable
  // directory another user's link cannot choose where the files go. Needs no
  // permission to read any directory on the way.
  static Result<Directory> openOrCreate(const std::string& path);

  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  FileId id() const;
  Result<NodeKind> kindOf(const std::string& name) const;
  // Makes the subdirectory (0777 less the umask); false when the name is taken.
  Result<bool> makeDirectory(const std::string& name) const;
  // Opens the subdirectory; a link or anything else but a directory in its
  // place is refused.
  Result<Directory> openChild(const std::string& name) const;
  // A new file beside `finalName` (0666 less the umask), without a name or
  // with a hidden one, which an interrupt removes, until it is committed. The
  // directory must stay open until the file is committed or dropped.
  Result<NewFile> createFileBeside(const std::string& finalName) const;

  // What each platform holds of an open directory.
  struct State;
  explicit Directory(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

class NewFile {
 public:
  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;
  // Removes the file unless it was committed.
  ~NewFile();

  Result<void> write(std::span<const unsigned char> bytes);
  // Closes the file and renames it onto `finalName`. With `replace` false a
  // name already taken is left alone and false comes back: the file stays,
  // to be committed again or dropped.
  Result<bool> commit(const std::string& finalName, bool replace);

 private:
  friend class Directory;
  struct State;
  explicit NewFile(std::unique_ptr<State> state);
  void discard();
  std::unique_ptr<State> state_;
};

// Whether names must also follow Windows' rules (no "\\", ":" and the like,
// no device names) to be files of their own.
extern const bool kWindowsFileNames;

}  // namespace vadero::platform
