// The RAZOZOZU archive: its constants and the in-memory record of one entry.
//
// An archive is three regions without gaps:
//   header (20 bytes)   "RAZOZOZU", the directory offset as a 64-bit
//                       big-endian number (bytes 8-15), a 32-bit zero
//   data blocks         one per file from offset 20, in table order: the
//                       file's size as 4 bytes little-endian, then one
//                       complete zlib stream of its contents
//   directory table     the root count, then one record per entry in
//                       pre-order, each directory followed at once by its
//                       children; it runs to the end of the file
//
// Every integer of the header and table is big-endian. A file's record holds
// its block's offset and length as 64-bit numbers (two 32-bit words each,
// the high one zero below 4 GiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vadero {

inline constexpr std::string_view kArchiveMagic = "RAZOZOZU";
inline constexpr std::size_t kHeaderSize = 20;
// Where the directory offset sits in the header.
inline constexpr std::uint64_t kDirectoryOffsetPosition = 8;
// The record's name length is one byte.
inline constexpr std::size_t kMaxNameLength = 255;
// A file's block starts with its size in 32 bits.
inline constexpr std::uint64_t kMaxFileSize = 0xFFFF'FFFFull;
inline constexpr std::size_t kBlockPrefixSize = 4;
// The table begins with the root count, 4 bytes.
inline constexpr std::size_t kRootCountSize = 4;
// A record's type byte.
inline constexpr unsigned char kFileMark = 0;
inline constexpr unsigned char kDirectoryMark = 1;
// A record's bytes besides its name: the name length and the type byte, a
// file's block offset and length (8 bytes each), the child count.
inline constexpr std::size_t kFileRecordOverhead = 22;
inline constexpr std::size_t kDirectoryRecordOverhead = 6;
// The longest record there can be.
inline constexpr std::size_t kMaxRecordSize = kMaxNameLength + kFileRecordOverhead;

struct ArchiveEntry {
  // A directory: its number of direct children; a file: always 1.
  std::uint32_t childCount = 1;
  // Files only: where the data block begins and how long it is.
  std::uint64_t dataOffset = 0;
  std::uint64_t storedSize = 0;
  bool isDirectory = false;
  std::string name;
};

// The records in the table's order, waiting for the scan to end. A deque, so
// that a directory's record stays put while its children are appended.
using PendingEntries = std::deque<ArchiveEntry>;

}  // namespace vadero
