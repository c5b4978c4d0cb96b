#pragma once

// The bytes of an archive written out by hand, for tests that build archives or expect
// exact ones: kept apart from the program's own serialisation, so that a test does not
// check the writer against itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vadero::test {

std::string bigEndian32(std::uint32_t value);
std::string bigEndian64(std::uint64_t value);
std::string littleEndian32(std::uint32_t value);

// The 20-byte header with this directory offset.
std::string header(std::uint64_t directoryOffset);
// One record of the directory table.
std::string fileRecord(std::string_view name, std::uint64_t dataOffset, std::uint64_t storedSize);
std::string directoryRecord(std::string_view name, std::uint32_t childCount);

// The whole archive of a directory with nothing to pack: the header and a root count of 0.
std::string emptyArchive();

// What zlib's compress2 makes of the bytes at that level (-1 is zlib's default).
std::string compressed(std::string_view data, int level);

// Passes when the bytes are equal; otherwise says where they first differ, in hex.
testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected);

}  // namespace vadero::test
