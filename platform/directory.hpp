// A directory held open: what both programs ask of one. vadero's walk lists
// it, looks names up and opens its files and subdirectories in it; unvadero
// makes its tree in it. Whatever is named is named relative to the handle, so
// that it lands in, or comes from, the very directory that was opened, even
// when its path changes meanwhile, and the working directory never moves.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace vadero::platform {

class NewFile;

class Directory {
 public:
  // The directory at `path`, made with its parents when missing. Links on
  // the way are followed, as whoever names the directory chooses them; on
  // POSIX systems only where Linux's protection of shared directories would
  // follow them (EACCES otherwise), so that in a sticky, world-writable
  // directory another user's link cannot choose where the files go. Needs no
  // permission to read any directory on the way.
  static Result<Directory> openOrCreate(const std::string& path);
  // The working directory.
  static Result<Directory> ofWorkingDirectory();

  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  FileId id() const;
  // Its entries, "." and ".." among them, read whole so that no enumeration
  // stays open while a walk descends. Needs permission to search it as well
  // as to read it, as every name listed is then looked at in it.
  Result<Listing> list() const;
  // What a name leads to, links followed.
  Result<FileInfo> lookUp(const std::string& name) const;
  // What a name itself is, a link not followed: what a listing that did not
  // say would have said, or Missing when nothing bears the name.
  Result<EntryType> typeOf(const std::string& name) const;
  // Makes the subdirectory (0777 less the umask); false when the name is taken.
  Result<bool> makeDirectory(const std::string& name) const;
  // Opens the subdirectory; anything but a directory in its place is
  // refused, and so is a link unless `followLinks`.
  Result<Directory> openChild(const std::string& name, bool followLinks = false) const;
  // The file a name leads to, links followed, as InputFile::open opens it:
  // only a regular file is opened, and reading it may be left for later.
  Result<InputFile::Opened> openFile(const std::string& name) const;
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

}  // namespace vadero::platform
