#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format.hpp"

namespace vadero {
namespace {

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

TEST(FormatTest, HeaderCarriesTheDirectoryOffsetAsSixtyFourBits) {
  EXPECT_EQ(serializeHeader(0), "RAZOZOZU" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(serializeHeader(0x14), "RAZOZOZU" + bytes({0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0}));
  EXPECT_EQ(serializeDirectoryOffset(0x123456789ull), bytes({0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}));
  EXPECT_EQ(serializeHeader(0).size(), kHeaderSize);
}

TEST(FormatTest, DirectoryRecordIsNamePlusSixBytes) {
  ArchiveEntry d;
  d.isDirectory = true;
  d.name = "d";
  d.childCount = 1;
  std::string out;
  appendRecord(out, d);
  EXPECT_EQ(out, bytes({1, 'd', 1, 0, 0, 0, 1}));
  // A directory's offset and size are never written, whatever they hold.
  d.dataOffset = 99;
  d.blockLength = 77;
  std::string again;
  appendRecord(again, d);
  EXPECT_EQ(again, out);
}

TEST(FormatTest, FileRecordIsNamePlusTwentyTwoBytes) {
  ArchiveEntry a;
  a.name = "a";
  a.dataOffset = 0x14;
  a.blockLength = 0x11;
  a.listedSize = 0x99;  // the block holds it; the record does not
  std::string out;
  appendRecord(out, a);
  EXPECT_EQ(out,
            bytes({1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 1}));
  EXPECT_EQ(out.size(), a.name.size() + 22);
}

TEST(FormatTest, FileRecordPastFourGibibytesUsesTheHighWords) {
  ArchiveEntry a;
  a.name = "big";
  a.dataOffset = 0x1'0000'0020ull;
  a.blockLength = 0x1'0000'0005ull;
  std::string out;
  appendRecord(out, a);
  EXPECT_EQ(out.substr(5, 16), bytes({0, 0, 0, 1, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 5}));
}

TEST(FormatTest, LongestNameFillsTheLengthByte) {
  ArchiveEntry e;
  e.isDirectory = true;
  e.childCount = 0;
  e.name = std::string(255, 'n');
  ASSERT_TRUE(nameFitsRecord(e.name));
  EXPECT_FALSE(nameFitsRecord(std::string(256, 'n')));
  std::string out;
  appendRecord(out, e);
  ASSERT_EQ(out.size(), 255u + 6);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFF);
  EXPECT_EQ(out.substr(1, 255), e.name);
}

}  // namespace
}  // namespace vadero
