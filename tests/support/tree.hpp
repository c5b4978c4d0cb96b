#pragma once

// One shape for "what a tree holds", filled either from an archive's listing or from a real
// directory on disk, so that a round trip can be checked by comparing the two; and a plainer
// one, links included, for what an extraction left on disk.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

struct TreeEntry {
  std::string path{};  // relative, names joined by '/'
  bool isDirectory = false;
  std::uint64_t size = 0;                 // files only
  std::uint32_t crc = 0;                  // files only: zlib's crc32 of the contents
  std::optional<std::string> contents{};  // files only, when kept

  bool operator==(const TreeEntry&) const = default;
};

// Lets gtest show an entry readably; long contents are cut short.
void PrintTo(const TreeEntry& entry, std::ostream* out);

struct DiskTreeOptions {
  bool recurse = true;
  bool keepContents = true;  // off for big files: size and crc are still filled in
};

struct DiskTree {
  std::string error{};               // empty on success
  std::vector<TreeEntry> entries{};  // parents before children, siblings in readdir order

  bool ok() const { return error.empty(); }
};

// Reads everything below `root` (not root itself). Anything that is neither a regular file
// nor a directory, symbolic links included, is an error. Works on trees of any depth.
DiskTree readDiskTree(const std::filesystem::path& root, const DiskTreeOptions& options = {});

// Compares two sets of entries keyed by path, ignoring their order; on failure says which
// paths are missing, unexpected or different.
testing::AssertionResult sameEntries(std::vector<TreeEntry> actual,
                                     std::vector<TreeEntry> expected);

// Checks that every entry's directory is listed, as a directory, before the entry itself.
testing::AssertionResult parentsPrecedeChildren(const std::vector<TreeEntry>& entries);

// zlib's crc32 of the bytes, and of `size` zero bytes (computed, not read: any size is quick).
std::uint32_t crcOf(std::string_view bytes);
std::uint32_t crcOfZeros(std::uint64_t size);

// Expected entries, as readDiskTree and treeOf give them.
TreeEntry fileEntry(std::string path, std::string_view contents);
TreeEntry directoryEntry(std::string path);
// The entries with no '/' in their path that are files: what a run without "r" packs.
std::vector<TreeEntry> topLevelFiles(const std::vector<TreeEntry>& entries);
// The entries with `prefix/` put in front of their paths.
std::vector<TreeEntry> placedUnder(const std::string& prefix, std::vector<TreeEntry> entries);
// The entries without `path` and everything below it.
std::vector<TreeEntry> without(std::vector<TreeEntry> entries, const std::string& path);
std::vector<std::string> pathsOf(const std::vector<TreeEntry>& entries);

// Everything below `root`: a directory as "PATH/" with value "", a file as PATH with its
// contents, a symbolic link as PATH with "-> TARGET"; anything else as "?". Empty when the
// root does not exist.
using DiskMap = std::map<std::string, std::string>;
DiskMap treeAt(const std::filesystem::path& root);

}  // namespace vadero::test
