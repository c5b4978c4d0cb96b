// Serialisation of the header and the directory table into bytes, and their
// decoding back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/archive.hpp"

namespace vadero {

// Appends the value most significant byte first.
void writeBigEndian32(std::string& out, std::uint32_t value);
void writeBigEndian64(std::string& out, std::uint64_t value);
// Appends the value least significant byte first: the size prefix of a block.
void writeLittleEndian32(std::string& out, std::uint32_t value);

// The header with the given directory offset (zero while it is not known).
std::string serializeHeader(std::uint64_t directoryOffset);
// The 8 bytes that replace the directory offset once the table is written.
std::string serializeDirectoryOffset(std::uint64_t directoryOffset);
// Appends one record of the directory table, of an ArchiveEntry or a
// PendingRecord. The name must fit (nameFitsRecord).
template <class Record>
void appendRecord(std::string& out, const Record& entry) {
  out.push_back(static_cast<char>(entry.name.size()));
  out += entry.name;
  out.push_back(static_cast<char>(entry.isDirectory ? kDirectoryMark : kFileMark));
  if (!entry.isDirectory) {
    writeBigEndian64(out, entry.dataOffset);
    writeBigEndian64(out, entry.blockLength);
  }
  writeBigEndian32(out, entry.childCount);
}

inline bool nameFitsRecord(std::string_view name) { return name.size() <= kMaxNameLength; }

// The value of the first 4 or 8 bytes, most significant byte first.
std::uint32_t readBigEndian32(const unsigned char* bytes);
std::uint64_t readBigEndian64(const unsigned char* bytes);
// The value of the first 4 bytes, least significant byte first.
std::uint32_t readLittleEndian32(const unsigned char* bytes);

struct Header {
  std::uint64_t directoryOffset = 0;
  std::uint32_t zeroWord = 0;  // bytes 16 to 19, zero in every archive vadero writes
};

// The header in the first kHeaderSize bytes; nothing when there are fewer
// or the magic is not there.
std::optional<Header> decodeHeader(std::span<const unsigned char> bytes);

enum class RecordStatus {
  Complete,
  Truncated,    // the bytes end inside the record
  UnknownType,  // the type byte is neither a file's nor a directory's
};

struct DecodedRecord {
  RecordStatus status = RecordStatus::Truncated;
  std::size_t length = 0;  // of a complete record
  unsigned char type = 0;  // once the type byte was reached
};

// Decodes the record at the start of `bytes` into `entry` (fully only when
// Complete). A file's dataOffset and blockLength come from the record; its
// childCount is the record's too, whatever it says.
DecodedRecord decodeRecord(std::span<const unsigned char> bytes, ArchiveEntry& entry);

}  // namespace vadero
