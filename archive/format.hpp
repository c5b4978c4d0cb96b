// Serialisation of the header and the directory table into bytes.
#pragma once

#include <cstdint>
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
// Appends one record of the directory table. The name must fit
// (nameFitsRecord).
void appendRecord(std::string& out, const ArchiveEntry& entry);

inline bool nameFitsRecord(std::string_view name) { return name.size() <= kMaxNameLength; }

}  // namespace vadero
