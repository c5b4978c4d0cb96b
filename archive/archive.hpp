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
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// A file of at most this many bytes is deflated whole, in one call, and its
// block is inflated whole too; a larger one is deflated and inflated as it
// is read. The same for every run, thread count and machine: how a file is
// deflated depends on the file alone.
inline constexpr std::size_t kPieceSize = 1 << 20;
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
  // Files only: where the data block begins and how long it is (prefix
  // included), and the size the file was listed with, which its block holds.
  std::uint64_t dataOffset = 0;
  std::uint64_t blockLength = 0;
  std::uint64_t listedSize = 0;
  bool isDirectory = false;
  // A file left out after its record was queued, once looked at or packed:
  // the table leaves it out, and its directory does not count it.
  bool leftOut = false;
  std::string name;
};

// Where a record's parent is the target directory itself, which has none.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

// A record of the archive being written, as it waits for the walk to end:
// there is one per entry all the while, so it is kept small, and its name
// lies with the others in its table's store.
struct PendingRecord {
  std::uint64_t dataOffset = 0;  // as in ArchiveEntry
  std::uint64_t blockLength = 0;
  std::string_view name;
  std::uint32_t childCount = 1;
  std::uint32_t listedSize = 0;  // at most kMaxFileSize
  bool isDirectory = false;
  bool leftOut = false;
};

// The records in the table's order, waiting for the scan to end, with the
// target directory's own count. A deque, so that a directory's record stays
// put while its children are appended.
struct PendingTable {
  std::uint32_t rootCount = 0;
  std::deque<PendingRecord> records;

  // The child count of the directory at `record`, or the root count.
  std::uint32_t& childCountOf(std::size_t record) {
    return record == kNoRecord ? rootCount : records[record].childCount;
  }

  // A copy of a name that lasts as long as the table, packed with the
  // others in big blocks, so that a name costs its bytes and no more.
  std::string_view keepName(std::string_view name) {
    if (name.size() > nameRoomLeft_) {
      nameBlocks_.emplace_back(new char[kNameBlock]);
      nameRoomLeft_ = kNameBlock;
    }
    char* copy = nameBlocks_.back().get() + (kNameBlock - nameRoomLeft_);
    std::memcpy(copy, name.data(), name.size());
    nameRoomLeft_ -= name.size();
    return std::string_view(copy, name.size());
  }

 private:
  // Far more than the longest name, so that little of each block is lost.
  static constexpr std::size_t kNameBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  std::size_t nameRoomLeft_ = 0;
};

}  // namespace vadero
