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

// A file being made beside its final name, which it takes only once it is
// complete.
class NewFile {
 public:
  // Removes the file unless it was committed.
  virtual ~NewFile() = default;

  virtual Result<void> write(std::span<const unsigned char> bytes) = 0;
  // Closes the file and renames it onto `finalName`. With `replace` false a
  // name already taken is left alone and false comes back: the file stays,
  // to be committed again or dropped.
  virtual Result<bool> commit(const std::string& finalName, bool replace) = 0;
};

// What a walk or an extraction asks of one directory. The system's own are
// opened by the functions below it; tests give theirs, in memory.
class Directory {
 public:
  virtual ~Directory() = default;

  virtual FileId id() const = 0;
  // Its entries, "." and ".." among them, read whole so that no enumeration
  // stays open while a walk descends. Needs permission to search it as well
  // as to read it, as every name listed is then looked at in it.
  virtual Result<Listing> list() const = 0;
  // What a name leads to, links followed.
  virtual Result<FileInfo> lookUp(const std::string& name) const = 0;
  // What a name itself is, a link not followed: what a listing that did not
  // say would have said, or Missing when nothing bears the name.
  virtual Result<EntryType> typeOf(const std::string& name) const = 0;
  // Makes the subdirectory (0777 less the umask); false when the name is taken.
  virtual Result<bool> makeDirectory(const std::string& name) const = 0;
  // Opens the subdirectory; anything but a directory in its place is
  // refused, and so is a link unless `followLinks`.
  virtual Result<std::unique_ptr<Directory>> openChild(const std::string& name,
                                                       bool followLinks) const = 0;
  // Opens the directory this one lies in now ("..", never through a link;
  // on Windows, where a directory held open cannot be moved, the one its
  // path was opened through). Whoever asks checks that it is the one they
  // expect: the directory may have been moved since it was opened.
  virtual Result<std::unique_ptr<Directory>> openParent() const = 0;
  // The file a name leads to, links followed, as InputFile::open opens it:
  // only a regular file is opened, and reading it may be left for later.
  virtual Result<OpenedFile> openFile(const std::string& name) const = 0;
  // A new file beside `finalName` (0666 less the umask), without a name or
  // with a hidden one, which an interrupt removes, until it is committed. The
  // directory must stay open until the file is committed or dropped.
  virtual Result<std::unique_ptr<NewFile>> createFileBeside(const std::string& finalName) const = 0;
  // Removes the file (not a directory) that bears `name`.
  virtual Result<void> removeFile(const std::string& name) const = 0;
  // The same, but only where the file needs no name until it is committed,
  // and so leaves nothing for an interrupt to remove: nothing where the file
  // system cannot make one so. Such a file may be made, written, committed
  // without replacing, and dropped on any thread.
  virtual Result<std::unique_ptr<NewFile>> createUnnamedFileBeside(
      const std::string& finalName) const = 0;
};

// The system's directory at `path`, made with its parents when missing.
// Links on the way are followed, as whoever names the directory chooses them;
// on POSIX systems only where Linux's protection of shared directories would
// follow them (EACCES otherwise), so that in a sticky, world-writable
// directory another user's link cannot choose where the files go. Needs no
// permission to read any directory on the way.
Result<std::unique_ptr<Directory>> openOrCreateDirectory(const std::string& path);
// The working directory.
Result<std::unique_ptr<Directory>> openWorkingDirectory();

}  // namespace vadero::platform
