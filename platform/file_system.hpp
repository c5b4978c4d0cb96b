// The file-system seam: everything the archiver asks of the operating system
// about directories and files goes through here, so that one implementation
// per platform sits behind it and nothing else knows which one it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace vadero::platform {

// Identity of a file-system object: device and inode, or volume and file index.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

enum class EntryType {
  File,  // a regular file
  Directory,
  Link,     // a symbolic link or reparse point: look at what it leads to
  Special,  // FIFO, socket, device: never opened
  Unknown,  // the listing did not say: look it up
  Missing,  // nothing bears the name
};

struct ListedEntry {
  std::string name;
  EntryType type = EntryType::Unknown;
};

// A directory's listing (Directory::list). fetchError is nonzero when the enumeration broke off
// with a real error rather than at the normal end of the list.
struct Listing {
  std::vector<ListedEntry> entries;
  unsigned long fetchError = 0;
};

// What a name leads to, links followed.
struct FileInfo {
  FileId id;
  EntryType type = EntryType::Unknown;  // File, Directory or Special
  std::uint64_t size = 0;
};

Result<FileInfo> lookUp(const std::string& name);

// Whether anything at all bears the name, a dangling link included.
bool nameExists(const std::string& name);

// A file read for packing, each part at its own offset, so that several
// threads can read parts of one file at once: the system's own (InputFile),
// or one a test makes up.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Opens the file for reading where that was left for later, and does
  // nothing where it is open already. Called, once, before the first read,
  // and never beside a read.
  virtual Result<void> openForReading() = 0;
  // Reads up to buffer.size() bytes from `offset`; 0 means the end of the
  // file. Sound on several threads at once.
  virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

// A regular file to be read.
class InputFile final : public FileReader {
 public:
  struct Opened;
  // Looks at what a name leads to, links followed, and opens it for reading
  // only if it is a regular file. A directory, FIFO, socket or device is
  // never opened, not even one swapped in after the name was listed. Where
  // the system can open the very file looked at again without its name, that
  // opening is left to openForReading, so that it can happen later on
  // another thread. A name in a directory held open: Directory::openFile.
  static Result<Opened> open(const std::string& name);
  // The same for a name in a directory held open, by its descriptor, where
  // directories are held by descriptor (POSIX).
  static Result<Opened> openAt(std::intptr_t directory, const std::string& name);

  InputFile(InputFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)), looked_(other.looked_) {}
  InputFile& operator=(InputFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(looked_, other.looked_);
    return *this;
  }
  ~InputFile() override;

  Result<void> openForReading() override;
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> buffer) override;

 private:
  // What handle_ holds when no file is open, on every platform.
  static constexpr std::intptr_t kNoHandle = -1;
  InputFile(std::intptr_t handle, bool looked) : handle_(handle), looked_(looked) {}
  std::intptr_t handle_;
  bool looked_;  // the handle only looked at the file: not yet open for reading
};

struct InputFile::Opened {
  FileInfo info;                  // what the name led to
  std::optional<InputFile> file;  // held when, and only when, info is a regular file
};

// A file opened to be read for packing: the system's own, held in place, so
// that opening one costs the workers that examine files side by side no
// allocation to contend for; or one another kind of directory made.
class OpenedReader {
 public:
  OpenedReader() = default;
  explicit OpenedReader(InputFile file) : own_(std::move(file)) {}
  explicit OpenedReader(std::unique_ptr<FileReader> file) : made_(std::move(file)) {}

  explicit operator bool() const { return own_ || made_; }
  FileReader& operator*() { return own_ ? static_cast<FileReader&>(*own_) : *made_; }
  FileReader* operator->() { return &**this; }
  // Closes the file.
  void reset() {
    own_.reset();
    made_.reset();
  }

 private:
  std::optional<InputFile> own_;
  std::unique_ptr<FileReader> made_;
};

// A file a directory opened (Directory::openFile), as it is read for packing.
struct OpenedFile {
  FileInfo info;      // what the name led to
  OpenedReader file;  // held when, and only when, info is a regular file
};

// The system's file, as a directory hands it over.
inline OpenedFile openedFileOf(InputFile::Opened opened) {
  OpenedFile file{opened.info, {}};
  if (opened.file) file.file = OpenedReader(std::move(*opened.file));
  return file;
}

// The working directory.
Result<void> changeDirectory(const std::string& path);

// How many descriptors (handles on Windows) the process may hold open, at
// most 1 << 16: its open-file limit on POSIX.
std::size_t openFilesLimit();

// Makes room in the process's table of descriptors for `more` beyond those
// open, within its limit: to be called before threads that open and close
// many files start. Linux grows the table as descriptors are taken and,
// while threads share it, every growth waits out an RCU grace period
// (milliseconds), during which no thread of the process can open anything.
// Only a hint: where room cannot be made, the table grows as it would have.
void reserveDescriptors(std::size_t more);

// Room for archive bytes that are ready before their turn to be written,
// whose room can be given back as its bytes are copied out: on disk, an
// unnamed file beside the archive that leaves nothing behind however the
// process ends (ArchiveOutput::openScratch); or one a test makes up.
class ScratchSpace {
 public:
  virtual ~ScratchSpace() = default;
  virtual std::uint64_t size() const = 0;
  // Adds bytes at the end; on failure the size is as before.
  virtual Result<void> append(std::span<const std::byte> bytes) = 0;
  // Moves the end up to the next boundary of the file system's blocks, so
  // that what is appended next shares no block with what came before.
  virtual void alignEnd() = 0;
  // Reads buffer.size() bytes from `offset`.
  virtual Result<void> read(std::uint64_t offset, std::span<std::byte> buffer) = 0;
  // Gives back the room of the whole blocks within [from, to), which are
  // never read again.
  virtual void giveBack(std::uint64_t from, std::uint64_t to) = 0;
  // Forgets everything from `length` on, and gives back its room.
  virtual void forgetFrom(std::uint64_t length) = 0;
};

// Where an archive is written: the system's OutputFile, or one a test makes
// up.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual FileId id() const = 0;
  virtual Result<void> write(std::span<const std::byte> bytes) = 0;
  virtual Result<void> writeAt(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
  virtual Result<void> seek(std::uint64_t offset) = 0;
  virtual Result<void> truncate(std::uint64_t length) = 0;
  // Scratch space on the archive's own file system, so that bytes held there
  // before they go to the archive take no room they would not take anyway.
  // Safe to call from any thread while the archive is written. Fails where
  // the file system cannot make unnamed files or give room back.
  virtual Result<std::unique_ptr<ScratchSpace>> openScratch() const = 0;
  // Puts the archive, complete, in its place.
  virtual Result<void> commit() = 0;
};

// The archive under construction: a new temporary file beside the final
// name, put in its place only once complete. Until then the final name is
// untouched; destroying an uncommitted file removes it.
class OutputFile final : public ArchiveOutput {
 public:
  // Refuses up front what could never be written: a final name that is a
  // directory or a write-protected file, or a directory that does not exist
  // or cannot be written.
  static Result<OutputFile> createBeside(const std::string& finalName);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  ~OutputFile() override;

  FileId id() const override;
  Result<void> write(std::span<const std::byte> bytes) override;
  Result<void> writeAt(std::uint64_t offset, std::span<const std::byte> bytes) override;
  Result<void> seek(std::uint64_t offset) override;
  Result<void> truncate(std::uint64_t length) override;
  Result<std::unique_ptr<ScratchSpace>> openScratch() const override;
  // Syncs, closes and renames onto the final name.
  Result<void> commit() override;
  // Closes and removes the temporary file.
  void discard();

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vadero::platform
