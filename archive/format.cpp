#include "archive/format.hpp"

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

void appendRecord(std::string& out, const ArchiveEntry& entry) {
  out.push_back(static_cast<char>(entry.name.size()));
  out += entry.name;
  out.push_back(entry.isDirectory ? 1 : 0);
  if (!entry.isDirectory) {
    writeBigEndian64(out, entry.dataOffset);
    writeBigEndian64(out, entry.blockLength);
  }
  writeBigEndian32(out, entry.childCount);
}

}  // namespace vadero
