/*
 * Builds archives byte by byte for the tests, including ones whose parts contradict each other. An
 * archive is a 20-byte header, then the blocks, then the table, which is a root count followed by
 * records. HandMadeArchive collects blocks and records in two strings as its methods are called,
 * and bytes() joins them behind a header that points to the end of the blocks. Counts, offsets and
 * sizes are written as given and not checked against each other, so a test can make them lie.
 */
#include "tests/support/archive_bytes.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace vadero::test {
namespace {

// The bytes around `offset` in hex, the one at `offset` in brackets.
std::string hexAround(std::string_view bytes, std::size_t offset) {
  // Shows up to 8 bytes before the offset and 7 after it, cut off at the ends of the data. An
  // offset equal to the size gets no brackets.
  const std::size_t begin = offset < 8 ? 0 : offset - 8;
  const std::size_t end = std::min(bytes.size(), offset + 8);
  std::string text;
  char digits[4];
  for (std::size_t i = begin; i < end; ++i) {
    // The cast through unsigned char keeps a byte like 0xff from being sign-extended to ffffffff,
    // which would not fit into the three characters and NUL of `digits`.
    std::snprintf(digits, sizeof digits, i == offset ? "[%02x" : " %02x",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    text += digits;
    if (i == offset) {
      text += ']';
    }
  }
  return text;
}

}  // namespace

std::string bigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string bigEndian64(std::uint64_t value) {
  return bigEndian32(static_cast<std::uint32_t>(value >> 32)) +
         bigEndian32(static_cast<std::uint32_t>(value));
}

std::string littleEndian32(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

std::string header(std::uint64_t directoryOffset) {
  return "RAZOZOZU" + bigEndian64(directoryOffset) + bigEndian32(0);
}

// Length byte, name, type 0 and 20 bytes of numbers: 22 bytes plus the name, so 24 for "ok".
std::string fileRecord(std::string_view name, std::uint64_t dataOffset, std::uint64_t storedSize) {
  return static_cast<char>(name.size()) + std::string(name) + '\0' + bigEndian64(dataOffset) +
         bigEndian64(storedSize) + bigEndian32(1);
}

std::string directoryRecord(std::string_view name, std::uint32_t childCount) {
  return static_cast<char>(name.size()) + std::string(name) + '\1' + bigEndian32(childCount);
}

std::string emptyArchive() { return header(20) + bigEndian32(0); }

std::string compressed(std::string_view data, int level) {
  // compressBound gives room for the worst case; compress2 then sets `size` to what it really
  // used.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                               reinterpret_cast<const Bytef*>(data.data()),
                               static_cast<uLong>(data.size()), level);
  if (status != Z_OK) {
    ADD_FAILURE() << "compress2 failed with " << status;
    return {};
  }
  out.resize(size);
  return out;
}

std::string blockOf(std::string_view contents) {
  return littleEndian32(static_cast<std::uint32_t>(contents.size())) + compressed(contents, -1);
}

std::string blockWithBadAdler(std::string_view contents) {
  std::string block = blockOf(contents);
  // The last byte belongs to the Adler-32 checksum, so the contents still inflate and just the
  // check fails.
  block.back() = static_cast<char>(block.back() ^ 0x40);
  return block;
}

std::uint64_t HandMadeArchive::addBlock(std::string_view bytes) {
  // Taken before the append, while the end of the blocks is still where this one will start.
  const std::uint64_t offset = nextOffset();
  blocks_ += bytes;
  return offset;
}

HandMadeArchive& HandMadeArchive::file(std::string_view name, std::string_view contents) {
  return fileOfBlock(name, blockOf(contents));
}

HandMadeArchive& HandMadeArchive::fileOfBlock(std::string_view name, std::string_view block) {
  const std::uint64_t offset = addBlock(block);
  return record(fileRecord(name, offset, block.size()));
}

HandMadeArchive& HandMadeArchive::directory(std::string_view name, std::uint32_t childCount) {
  return record(directoryRecord(name, childCount));
}

HandMadeArchive& HandMadeArchive::record(std::string_view bytes) {
  records_ += bytes;
  return *this;
}

std::string HandMadeArchive::bytes(std::uint32_t rootCount) const {
  return header(nextOffset()) + blocks_ + bigEndian32(rootCount) + records_;
}

testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
  // With both ends given, the comparison stops at the shorter one, so a missing tail counts as a
  // difference at that offset.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) {
    return testing::AssertionSuccess();
  }
  const auto offset = static_cast<std::size_t>(a - actual.begin());
  return testing::AssertionFailure()
         << "the bytes differ first at offset " << offset << " (" << actual.size() << " bytes, "
         << expected.size() << " expected)\n  actual:   " << hexAround(actual, offset)
         << "\n  expected: " << hexAround(expected, offset);
}

HandMadeArchive recordsSharingOneBlock() {
  HandMadeArchive sharing;
  const std::string shared = blockOf("shared");
  // The block is added once, and three records point at it: two at the whole and "inside" at 4
  // bytes from its third on. "other" has a block of its own.
  const std::uint64_t offset = sharing.addBlock(shared);
  sharing.record(fileRecord("first", offset, shared.size()))
      .file("other", "its own")
      .record(fileRecord("second", offset, shared.size()))
      .record(fileRecord("inside", offset + 2, 4));
  return sharing;
}

}  // namespace vadero::test
