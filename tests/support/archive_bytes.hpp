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
// A file's block: the size prefix and zlib stream of these contents at the default level.
std::string blockOf(std::string_view contents);
// The block of these contents with its Adler-32 wrong in one bit.
std::string blockWithBadAdler(std::string_view contents);

// An archive made by hand, one call per part, so that the parts stand in the order they are
// made: blocks are appended to the data region, records to the table. The calls that append
// return the archive, to be chained.
class HandMadeArchive {
 public:
  // The offset the next block gets.
  std::uint64_t nextOffset() const { return 20 + blocks_.size(); }
  // Where the next record begins.
  std::uint64_t nextRecordOffset() const { return nextOffset() + 4 + records_.size(); }
  // Appends these exact block bytes and gives their offset.
  std::uint64_t addBlock(std::string_view bytes);
  // Appends the block of these contents and the record of a file of this name pointing at it.
  HandMadeArchive& file(std::string_view name, std::string_view contents);
  // Appends these exact block bytes and the record of a file of this name pointing at them.
  HandMadeArchive& fileOfBlock(std::string_view name, std::string_view block);
  HandMadeArchive& directory(std::string_view name, std::uint32_t childCount);
  // Appends these exact record bytes.
  HandMadeArchive& record(std::string_view bytes);
  // Header, blocks, root count and records.
  std::string bytes(std::uint32_t rootCount) const;

 private:
  std::string blocks_;
  std::string records_;
};

// Three records pointing into one block, around a file of its own: "first" and "second" at
// the whole block, "other" at its own, and "inside" at four bytes within the shared one.
HandMadeArchive recordsSharingOneBlock();

// Passes when the bytes are equal; otherwise says where they first differ, in hex.
testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected);

}  // namespace vadero::test
