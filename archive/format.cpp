/*
 * Turns the archive's header and table records into bytes and back. Values are built and split by
 * shifts, so the bytes are the same whatever the machine's byte order. The decoders check that
 * enough bytes are there before they read them, while the plain integer readers leave that to
 * their caller.
 */
#include "archive/format.hpp"

#include <string_view>

namespace vadero {

void writeBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void writeBigEndian64(std::string& out, std::uint64_t value) {
  writeBigEndian32(out, static_cast<std::uint32_t>(value >> 32));
  writeBigEndian32(out, static_cast<std::uint32_t>(value));
}

void writeLittleEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift <= 24; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

std::string serializeHeader(std::uint64_t directoryOffset) {
  std::string header(kArchiveMagic);
  writeBigEndian64(header, directoryOffset);
  writeBigEndian32(header, 0);
  return header;
}

std::string serializeDirectoryOffset(std::uint64_t directoryOffset) {
  std::string bytes;
  writeBigEndian64(bytes, directoryOffset);
  return bytes;
}

std::uint32_t readBigEndian32(const unsigned char* bytes) {
  // Widened before the shift: a plain byte would become an int, and one of 0x80 or more shifted by
  // 24 would reach its sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint64_t readBigEndian64(const unsigned char* bytes) {
  return (std::uint64_t{readBigEndian32(bytes)} << 32) | readBigEndian32(bytes + 4);
}

std::uint32_t readLittleEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[1]} << 8) | std::uint32_t{bytes[0]};
}

std::optional<Header> decodeHeader(std::span<const unsigned char> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(bytes.data()), kArchiveMagic.size()) !=
      kArchiveMagic) {
    return std::nullopt;
  }
  // The zero word is handed on as read, not checked here: a header with another value there still
  // decodes.
  return Header{readBigEndian64(bytes.data() + kDirectoryOffsetPosition),
                readBigEndian32(bytes.data() + kDirectoryOffsetPosition + 8)};
}

DecodedRecord decodeRecord(std::span<const unsigned char> bytes, ArchiveEntry& entry) {
  DecodedRecord result;
  if (bytes.empty()) return result;
  const std::size_t nameLength = bytes[0];
  // The length byte, the name and the type byte must be there: a 3-byte name needs 5 bytes, with
  // the type at index 4.
  if (bytes.size() < nameLength + 2) return result;
  // Set before the rest is checked, so the caller learns the type even of a record that is unknown
  // or cut short after it.
  result.type = bytes[nameLength + 1];
  if (result.type != kFileMark && result.type != kDirectoryMark) {
    result.status = RecordStatus::UnknownType;
    return result;
  }
  const bool isDirectory = result.type == kDirectoryMark;
  const std::size_t length =
      nameLength + (isDirectory ? kDirectoryRecordOverhead : kFileRecordOverhead);
  // Last check before entry is touched: a record that is truncated or of unknown type leaves it as
  // it was.
  if (bytes.size() < length) return result;

  const unsigned char* field = bytes.data() + nameLength + 2;
  entry.name.assign(reinterpret_cast<const char*>(bytes.data() + 1), nameLength);
  entry.isDirectory = isDirectory;
  // Directory records carry neither field, so values left in a reused entry are cleared.
  entry.dataOffset = 0;
  entry.blockLength = 0;
  if (!isDirectory) {
    entry.dataOffset = readBigEndian64(field);
    entry.blockLength = readBigEndian64(field + 8);
    field += 16;
  }
  entry.childCount = readBigEndian32(field);
  result.status = RecordStatus::Complete;
  result.length = length;
  return result;
}

}  // namespace vadero
