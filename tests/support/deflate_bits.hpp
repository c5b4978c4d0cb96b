#pragma once

// Deflate streams written bit by bit: blocks that a lenient inflater reads and zlib refuses,
// for tests that an archive's reader judges them as zlib does.

#include <cstdint>
#include <string>
#include <vector>

namespace vadero::test {

class DeflateBits {
 public:
  // `count` bits of `value`, the least significant first, as deflate packs numbers.
  DeflateBits& number(std::uint32_t value, int count);
  // A Huffman code of `length` bits, the most significant first.
  DeflateBits& code(std::uint32_t bits, int length);
  // One symbol of the fixed literal/length code.
  DeflateBits& fixedLiteral(int symbol);
  // The header of a final dynamic block whose code lengths are `literals` and `distances`,
  // said as they are with a code of 4 bits for each length.
  DeflateBits& dynamicHeader(const std::vector<int>& literals, const std::vector<int>& distances);
  // The bits so far, the last byte padded with zeros.
  std::string bytes() const;

 private:
  std::vector<bool> bits_;
};

// The canonical Huffman code of these lengths: each symbol's bits, as DeflateBits::code takes
// them, and 0 for a symbol of length 0.
std::vector<std::uint32_t> canonicalCodes(const std::vector<int>& lengths);

// A block of a file: its size prefix and the zlib stream of `deflate` for `contents`.
std::string zlibBlock(const std::string& deflate, const std::string& contents);

struct LenientBlock {
  std::string what;
  std::string block;     // the size prefix and the stream
  std::string zlibText;  // what zlib says of it
};

// Blocks whose streams libdeflate inflates to their contents with the right Adler-32, and
// zlib refuses: one of each kind it lets through.
std::vector<LenientBlock> blocksOnlyALenientInflaterReads();

}  // namespace vadero::test
