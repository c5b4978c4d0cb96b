/*
 * Pins the archive format byte by byte. Some tests compare what the writers append with bytes
 * spelled out by hand, others read encoded data back, cut it short or alter it. Both kinds are
 * needed: a round trip alone would still pass if writer and reader shared a mistake. The last test
 * holds the two forms of a record, pending and archive entry, to the same encoding.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/format.hpp"

namespace vadero {
namespace {

// Takes numbers so that zero bytes can be part of the text; a literal handed to std::string as a
// pointer would end at the first zero. Values must stay within 0 to 255, as the cast keeps just
// the low eight bits.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(FormatTest, IntegersKeepTheirByteOrder) {
  struct Case {
    std::uint32_t value;
    std::string bigEndian;
    std::string littleEndian;
  };
  // 0x01020304 has four different bytes, so any wrong order shows. 0 and 0xFFFFFFFF look alike in
  // both orders and cover the ends of the range.
  const std::vector<Case> cases = {
      {0, bytes({0, 0, 0, 0}), bytes({0, 0, 0, 0})},
      {0x14, bytes({0, 0, 0, 0x14}), bytes({0x14, 0, 0, 0})},
      {0x01020304, bytes({1, 2, 3, 4}), bytes({4, 3, 2, 1})},
      {0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {0x80000001, bytes({0x80, 0, 0, 1}), bytes({1, 0, 0, 0x80})},
  };
  for (const Case& c : cases) {
    std::string big = "x";
    writeBigEndian32(big, c.value);
    EXPECT_EQ(big, "x" + c.bigEndian) << c.value;  // appends, keeps what was there
    std::string little;
    writeLittleEndian32(little, c.value);
    EXPECT_EQ(little, c.littleEndian) << c.value;
  }
}

// The 20 bytes are eight of magic, the offset in eight, high byte first, and four zeros.
// 0x123456789 does not fit 32 bits: its leading 1 lands in the upper half, giving 0 0 0 1, then 23
// 45 67 89.
TEST(FormatTest, HeaderCarriesTheDirectoryOffsetAsSixtyFourBits) {
  EXPECT_EQ(serializeHeader(0), "RAZOZOZU" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(serializeHeader(0x14), "RAZOZOZU" + bytes({0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0}));
  EXPECT_EQ(serializeDirectoryOffset(0x123456789ull), bytes({0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}));
  EXPECT_EQ(serializeHeader(0).size(), kHeaderSize);
}

ArchiveEntry directory(std::string name, std::uint32_t childCount) {
  ArchiveEntry entry;
  entry.isDirectory = true;
  entry.name = std::move(name);
  entry.childCount = childCount;
  return entry;
}

// Relies on isDirectory being false in a fresh entry.
ArchiveEntry file(std::string name, std::uint64_t dataOffset, std::uint64_t blockLength) {
  ArchiveEntry entry;
  entry.name = std::move(name);
  entry.dataOffset = dataOffset;
  entry.blockLength = blockLength;
  entry.listedSize = 0x99;  // the block holds it; the record does not
  return entry;
}

// A directory's record is its name plus six bytes, a file's its name plus twenty-two.
TEST(FormatTest, RecordsAreTheNamePlusSixOrTwentyTwoBytes) {
  struct Case {
    const char* label;
    ArchiveEntry entry;
    std::string expected;
  };
  ArchiveEntry withFileFields = directory("d", 1);
  withFileFields.dataOffset = 99;
  withFileFields.blockLength = 77;
  // 255 is the most that the single length byte can state, so this record starts with 0xFF. A
  // length of 256 would wrap to 0, which is why nameFitsRecord must refuse it.
  const std::string longestName(255, 'n');
  // The rows spell out the layout: length byte, name, type byte (1 for a directory, 0 for a file).
  // A directory ends with its child count in four bytes. A file goes on with eight bytes of
  // offset, eight of block length and then 0 0 0 1. File "a" thus takes 1 + 1 + 1 + 8 + 8 + 4 = 23
  // bytes, its name plus 22.
  const std::vector<Case> cases = {
      {"directory", directory("d", 1), bytes({1, 'd', 1, 0, 0, 0, 1})},
      // A directory's offset and size are never written, whatever they hold.
      {"directory with offset and size set", withFileFields, bytes({1, 'd', 1, 0, 0, 0, 1})},
      {"file", file("a", 0x14, 0x11),
       bytes({1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 1})},
      {"file past 4 GiB, in the high words", file("big", 0x1'0000'0020ull, 0x1'0000'0005ull),
       bytes({3, 'b', 'i', 'g', 0, 0, 0, 0, 1, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1})},
      {"longest name, filling the length byte", directory(longestName, 0),
       bytes({0xFF}) + longestName + bytes({1, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(nameFitsRecord(c.entry.name));
    std::string out;
    appendRecord(out, c.entry);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.size(), c.entry.name.size() + (c.entry.isDirectory ? 6 : 22));
  }
  EXPECT_FALSE(nameFitsRecord(std::string(256, 'n')));
}

// The span owns nothing. Passing a temporary string works just as long as the span is used up
// within the same expression, as the calls below do.
std::span<const unsigned char> asBytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(FormatTest, IntegersReadBackAsWritten) {
  for (const std::uint64_t value : {0ull, 0x14ull, 0x0102030405060708ull, ~0ull}) {
    std::string big;
    writeBigEndian64(big, value);
    EXPECT_EQ(readBigEndian64(asBytes(big).data()), value);
    std::string little;
    // The cast keeps the low half: 0x0102030405060708 is written, and expected back, as
    // 0x05060708.
    writeLittleEndian32(little, static_cast<std::uint32_t>(value));
    EXPECT_EQ(readLittleEndian32(asBytes(little).data()), static_cast<std::uint32_t>(value));
  }
}

TEST(FormatTest, HeaderDecodesOnlyWithTheMagicAndTwentyBytes) {
  const std::string header = serializeHeader(0x1'0000'0020ull);
  const std::optional<Header> decoded = decodeHeader(asBytes(header));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->directoryOffset, 0x1'0000'0020ull);
  EXPECT_EQ(decoded->zeroWord, 0u);
  // 19 bytes, one too few.
  EXPECT_FALSE(decodeHeader(asBytes(header.substr(0, kHeaderSize - 1))));
  // Just the magic's last letter differs, in case; the twelve bytes after it are intact.
  EXPECT_FALSE(decodeHeader(asBytes("RAZOZOZu" + header.substr(8))));
  // A last word other than zero does not make the header invalid. It is handed on as read, high
  // byte first, so that a caller can judge it.
  const std::optional<Header> nonzero = decodeHeader(asBytes(header.substr(0, 16) + "\1\2\3\4"));
  ASSERT_TRUE(nonzero);
  EXPECT_EQ(nonzero->zeroWord, 0x01020304u);
}

// Uses the extremes: the longest name, an offset past 4 GiB and the largest child count. Fields
// that a record does not carry are compared too, and must equal those of an untouched entry.
TEST(FormatTest, RecordsDecodeAsTheyWereEncoded) {
  ArchiveEntry file;
  file.name = std::string(255, 'f');
  file.dataOffset = 0x1'0000'0020ull;
  file.blockLength = 12;
  ArchiveEntry directory;
  directory.isDirectory = true;
  directory.name = "d";
  directory.childCount = 0xFFFF'FFFFu;
  for (const ArchiveEntry& original : {file, directory}) {
    std::string encoded;
    appendRecord(encoded, original);
    ArchiveEntry decoded;
    // The trailing "after" shows that decoding ends with the record: the length must be that of
    // the encoding, not of the buffer.
    const DecodedRecord record = decodeRecord(asBytes(encoded + "after"), decoded);
    ASSERT_EQ(record.status, RecordStatus::Complete);
    EXPECT_EQ(record.length, encoded.size());
    EXPECT_EQ(decoded.name, original.name);
    EXPECT_EQ(decoded.isDirectory, original.isDirectory);
    EXPECT_EQ(decoded.dataOffset, original.dataOffset);
    EXPECT_EQ(decoded.blockLength, original.blockLength);
    EXPECT_EQ(decoded.childCount, original.childCount);
    // Cut anywhere, it is truncated, never read past its end.
    for (std::size_t length = 0; length < encoded.size(); ++length) {
      // A copy, not a shorter span over the whole record, so that an overread would not find the
      // missing bytes right behind the cut. Length 0 is included: an empty buffer is truncated
      // too.
      const std::string cut = encoded.substr(0, length);
      EXPECT_EQ(decodeRecord(asBytes(cut), decoded).status, RecordStatus::Truncated) << length;
    }
  }
}

TEST(FormatTest, RecordWithAnotherTypeByteIsUnknown) {
  ArchiveEntry entry;
  // Seven bytes are as many as a directory record with this name has, so the type byte 2 is the
  // one thing wrong.
  const DecodedRecord record = decodeRecord(asBytes(bytes({1, 'x', 2, 0, 0, 0, 0})), entry);
  EXPECT_EQ(record.status, RecordStatus::UnknownType);
  EXPECT_EQ(record.type, 2);
}

// A pending record encodes as an archive entry with the same fields does, and the names a
// table keeps stay intact however many blocks they fill, the longest at a block's edge too.
TEST(FormatTest, PendingRecordsEncodeAsEntriesWithTheirNamesKept) {
  PendingTable table;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 2'000; ++i) {
    // Reads as 1 + ((i * 37) % kMaxNameLength), so lengths run from 1 up to the maximum and are
    // never 0; i = 1 gives 38. The letter changes with each name, so one written over another
    // would show.
    names.push_back(std::string(1 + i * 37 % kMaxNameLength, static_cast<char>('a' + i % 26)));
  }
  std::vector<std::string_view> kept;
  // All names are kept before the first is compared, so that a later keepName which moved or
  // overwrote an earlier name is caught.
  for (const std::string& name : names) kept.push_back(table.keepName(name));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(kept[i], names[i]) << i;
    PendingRecord record;
    record.name = kept[i];
    // Every third record is a directory, so both layouts are compared. The offsets below start
    // past 4 GiB, where a field of 32 bits would lose the high part.
    record.isDirectory = i % 3 == 0;
    record.dataOffset = 0x1'0000'0014 + i;
    record.blockLength = 4 + i;
    record.childCount = static_cast<std::uint32_t>(i);
    ArchiveEntry entry;
    entry.name = names[i];
    entry.isDirectory = record.isDirectory;
    entry.dataOffset = record.dataOffset;
    entry.blockLength = record.blockLength;
    entry.childCount = record.childCount;
    std::string fromRecord;
    std::string fromEntry;
    appendRecord(fromRecord, record);
    appendRecord(fromEntry, entry);
    ASSERT_EQ(fromRecord, fromEntry) << i;
  }
}

}  // namespace
}  // namespace vadero
