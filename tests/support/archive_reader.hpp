#pragma once

// A strict reader for vadero's archives, for tests only: it reads an archive back and
// rejects anything that is not exactly well-formed, so that a writer bug the program's own
// reader would tolerate still fails a test. It streams the file and inflates in chunks, so
// archives and members of several GiB need no more memory than the caller asks for.
//
// Layout (big-endian unless said otherwise):
//   header  "RAZOZOZU", directory offset (u64), u32 zero            20 bytes
//   blocks  from offset 20, one per file in table order, no gaps:
//           u32 little-endian uncompressed size + one whole zlib stream
//   table   from the directory offset to the end of the file:
//           u32 root count, then every record of the tree in pre-order
//   record  u8 name length, name, u8 isDirectory (0 or 1), then
//           file:      u64 data offset, u64 stored size (prefix included), u32 1
//           directory: u32 number of direct children

#include "tests/support/tree.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

struct ArchiveEntry {
  std::string path{};  // names from the root down, joined by '/'
  bool isDirectory = false;
  std::uint32_t childCount = 0;           // as recorded; always 1 for files
  std::uint64_t dataOffset = 0;           // files only
  std::uint64_t storedSize = 0;           // files only: the whole block, its 4-byte prefix included
  std::uint32_t uncompressedSize = 0;     // files only: from the block's prefix
  std::uint32_t crc = 0;                  // files only: zlib's crc32 of the inflated contents
  std::optional<std::string> contents{};  // files only, when the caller keeps them
};

struct ArchiveReadOptions {
  // Off for big archives: every stream is still inflated and checked, and size and crc
  // are still filled in.
  bool keepContents = true;
};

struct ArchiveListing {
  std::string error{};  // empty on success; otherwise what is wrong and at which offset
  std::uint64_t directoryOffset = 0;
  std::uint32_t rootCount = 0;
  std::vector<ArchiveEntry> entries{};  // in table order, which is pre-order

  bool ok() const { return error.empty(); }
};

// On failure only `error` is meaningful.
ArchiveListing readArchive(const std::filesystem::path& archive,
                           const ArchiveReadOptions& options = {});

// The listing's entries in the shape readDiskTree gives, to compare with sameEntries.
std::vector<TreeEntry> treeOf(const ArchiveListing& listing);

// The listing's entry at `path`, or nullptr.
const ArchiveEntry* findEntry(const ArchiveListing& listing, std::string_view path);

}  // namespace vadero::test
