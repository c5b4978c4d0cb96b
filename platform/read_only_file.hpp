// What extracting an archive asks of the operating system beyond the
// directories it makes its tree in (platform/directory.hpp): reading the
// archive at any offset, and the rules names must follow here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/directory.hpp"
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
  // The same for a descriptor (a handle on Windows) someone else opened, which
  // is duplicated: its owner may close it and this one still reads.
  static Result<std::optional<ReadOnlyFile>> duplicate(std::intptr_t handle);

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

// Whether names must also follow Windows' rules (no "\\", ":" and the like,
// no device names) to be files of their own.
extern const bool kWindowsFileNames;

// Whether a name can be spelled here: any bytes on POSIX; on Windows UTF-8,
// or else text of the ANSI code page, in which a packer there may have
// written it.
bool nameHasSpelling(std::string_view name);

}  // namespace vadero::platform
