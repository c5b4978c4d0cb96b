/*
 * Writes deflate streams one bit at a time and wraps them as file blocks. The helpers at the top
 * chain DeflateBits calls that append to one vector of bits, so the order of the calls is the
 * order of the stream, and bytes() packs the result. canonicalCodes turns code lengths into the
 * codes the helpers then write with code(). zlibBlock puts the size prefix, zlib header and
 * Adler-32 around a stream, and blocksOnlyALenientInflaterReads pairs the finished blocks with
 * zlib's messages.
 */
#include "tests/support/deflate_bits.hpp"

#include <zlib.h>

#include <array>

#include "tests/support/archive_bytes.hpp"

namespace vadero::test {
namespace {

// The order in which a dynamic header gives the lengths of the code of code lengths.
constexpr std::array<int, 19> kLengthCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// The `given` pairs are symbol and length, and other symbols get 0. A symbol must be below
// `count`, since the index is not checked.
std::vector<int> lengths(std::size_t count, std::vector<std::pair<int, int>> given) {
  std::vector<int> all(count, 0);
  for (const auto& [symbol, length] : given) all[static_cast<std::size_t>(symbol)] = length;
  return all;
}

// A literal, one match of 3 bytes 1 back, and the end: "aaaa".
std::string oneMatch(std::vector<int> distances, int distanceBit) {
  // Four codes of 2 bits fill the code completely: 97 is 00, 98 is 01, 256 is 10 and 257 is 11. 98
  // is never written and is there only to complete the code. 257 is a match of 3 bytes without
  // extra bits.
  const std::vector<int> literals = lengths(258, {{97, 2}, {98, 2}, {256, 2}, {257, 2}});
  const std::vector<std::uint32_t> codes = canonicalCodes(literals);
  DeflateBits bits;
  bits.dynamicHeader(literals, distances).code(codes[97], 2).code(codes[257], 2);
  // A negative value would leave the distance out of the stream.
  if (distanceBit >= 0) bits.number(static_cast<std::uint32_t>(distanceBit), 1);
  return bits.code(codes[256], 2).bytes();
}

// One dynamic block of "a" with `literalCount` and `distanceCount` code lengths.
std::string lengthCounts(std::size_t literalCount, std::size_t distanceCount) {
  // Two codes of 1 bit are complete whatever the count, so the count is the only thing wrong. 288
  // literal codes go into the header as 31, and so do 32 distance codes.
  const std::vector<int> literals = lengths(literalCount, {{97, 1}, {256, 1}});
  const std::vector<std::uint32_t> codes = canonicalCodes(literals);
  return DeflateBits()
      .dynamicHeader(literals, lengths(distanceCount, {{0, 1}}))
      .code(codes[97], 1)
      .code(codes[256], 1)
      .bytes();
}

// One dynamic block of "a" whose last repeat of zero lengths runs one past the distance code.
std::string repeatPastTheEnd() {
  // The code of code lengths: 0, 1, 17 and 18, of 2 bits each.
  const std::vector<int> lengthCode = lengths(19, {{0, 2}, {1, 2}, {17, 2}, {18, 2}});
  // The four codes come out as 0 for 00, 1 for 01, 17 for 10 and 18 for 11.
  const std::vector<std::uint32_t> lengthCodes = canonicalCodes(lengthCode);
  DeflateBits bits;
  // Final block, dynamic type, 258 literal/length codes, 1 distance code, and all 19 lengths of
  // the code of code lengths.
  bits.number(1, 1).number(2, 2).number(258 - 257, 5).number(1 - 1, 5).number(19 - 4, 4);
  for (const int symbol : kLengthCodeOrder) {
    bits.number(static_cast<std::uint32_t>(lengthCode[static_cast<std::size_t>(symbol)]), 3);
  }
  const auto say = [&](int symbol) { bits.code(lengthCodes[static_cast<std::size_t>(symbol)], 2); };
  say(18), bits.number(97 - 11, 7);   // 0 to 96
  say(1);                             // 97
  say(18), bits.number(138 - 11, 7);  // 98 to 235
  say(18), bits.number(20 - 11, 7);   // 236 to 255
  say(1);                             // 256
  // 97 + 1 + 138 + 20 + 1 = 257 lengths are said by now, of 258 + 1 = 259. Symbol 17 repeats at
  // least 3 zeros, which makes 260.
  say(17), bits.number(0, 3);         // 257 and the one distance, then one more
  const std::vector<std::uint32_t> codes = canonicalCodes(lengths(258, {{97, 1}, {256, 1}}));
  return bits.code(codes[97], 1).code(codes[256], 1).bytes();
}

// A fixed block of "a" and a match of 258 bytes said with `symbol`.
std::string fixedLongMatch(int symbol) {
  // One literal and 258 copies of it from 1 back (distance symbol 0) give the 259 bytes that the
  // caller names as contents.
  return DeflateBits()
      .number(1, 1)
      .number(1, 2)
      .fixedLiteral(97)
      .fixedLiteral(symbol)
      .code(0, 5)
      .fixedLiteral(256)
      .bytes();
}

// A stored block of `stored`, then a fixed one with a match of 3 bytes 24,577 back said
// with distance symbol `symbol`.
std::string fixedFarMatch(const std::string& stored, int symbol) {
  // The length field has 16 bits, so `stored` may hold at most 65,535 bytes.
  const auto size = static_cast<std::uint16_t>(stored.size());
  // Three zero bits say a stored block that is not the last, and bytes() pads them to the byte
  // boundary where the length must start. The length and its complement go low byte first: 24,577
  // is 0x6001, written 01 60 FE 9F.
  const std::string storedBlock = DeflateBits().number(0, 3).bytes() + static_cast<char>(size) +
                                  static_cast<char>(size >> 8) + static_cast<char>(~size) +
                                  static_cast<char>(~size >> 8) + stored;
  // Stored data ends on a byte boundary, so a fresh DeflateBits can simply be appended. The 13
  // zero bits are the extra bits of the distance.
  return storedBlock + DeflateBits()
                           .number(1, 1)
                           .number(1, 2)
                           .fixedLiteral(257)
                           .code(static_cast<std::uint32_t>(symbol), 5)
                           .number(0, 13)
                           .fixedLiteral(256)
                           .bytes();
}

}  // namespace

// number(2, 2) appends 0 and then 1. `count` may be at most 32, the width of `value`.
DeflateBits& DeflateBits::number(std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bits_.push_back(((value >> i) & 1) != 0);
  return *this;
}

// The opposite order to number(): code(2, 2) appends 1 and then 0.
DeflateBits& DeflateBits::code(std::uint32_t bits, int length) {
  for (int i = length - 1; i >= 0; --i) bits_.push_back(((bits >> i) & 1) != 0);
  return *this;
}

// The four ranges of the fixed code: 97 becomes 0x91 in 8 bits, 256 becomes 0 in 7 bits, and 286
// becomes 0xC6 in 8 bits.
DeflateBits& DeflateBits::fixedLiteral(int symbol) {
  const auto value = static_cast<std::uint32_t>(symbol);
  if (symbol < 144) return code(0x30 + value, 8);
  if (symbol < 256) return code(0x190 + value - 144, 9);
  if (symbol < 280) return code(value - 256, 7);
  return code(0xC0 + value - 280, 8);
}

// The counts go into 5 bits each, less 257 and less 1, so there must be 257 to 288 literal lengths
// and 1 to 32 distance lengths.
DeflateBits& DeflateBits::dynamicHeader(const std::vector<int>& literals,
                                        const std::vector<int>& distances) {
  number(1, 1).number(2, 2);
  number(static_cast<std::uint32_t>(literals.size() - 257), 5);
  number(static_cast<std::uint32_t>(distances.size() - 1), 5);
  // Lengths 0 to 15 of 4 bits each, a complete code; 16 to 18 unused.
  number(19 - 4, 4);
  for (const int symbol : kLengthCodeOrder) number(symbol < 16 ? 4 : 0, 3);
  for (const std::vector<int>* code : {&literals, &distances}) {
    // With sixteen codes of 4 bits each, the canonical code of a length is the length itself, so
    // no table is needed. The distance lengths follow the literal ones without a gap, as one
    // sequence.
    for (const int length : *code) this->code(static_cast<std::uint32_t>(length), 4);
  }
  return *this;
}

// Bit i goes to byte i / 8 at position i % 8, lowest first. 10 bits take 2 bytes, and no bits give
// an empty string.
std::string DeflateBits::bytes() const {
  std::string out((bits_.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < bits_.size(); ++i) {
    if (bits_[i]) out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
  }
  return out;
}

// Counts the codes of each length, works out the first code of each length, then hands codes out
// in symbol order. Lengths 1, 2, 2 give 0, 10 and 11 in binary. Lengths must lie in 0 to 15, the
// bounds of the tables.
std::vector<std::uint32_t> canonicalCodes(const std::vector<int>& lengths) {
  std::array<std::uint32_t, 16> count{}, next{};
  for (const int length : lengths) ++count[static_cast<std::size_t>(length)];
  // Unused symbols take no code; counting them would shift the first code of every length.
  count[0] = 0;
  for (std::size_t length = 1; length < 16; ++length) {
    next[length] = (next[length - 1] + count[length - 1]) << 1;
  }
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = next[static_cast<std::size_t>(lengths[symbol])]++;
  }
  return codes;
}

// `deflate` is not inflated here: prefix and checksum describe `contents` as the caller gives
// them. The prefix is little-endian, the Adler-32 big-endian.
std::string zlibBlock(const std::string& deflate, const std::string& contents) {
  const uLong adler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(contents.data()),
              static_cast<uInt>(contents.size()));
  return littleEndian32(static_cast<std::uint32_t>(contents.size())) + "\x78\x9c" + deflate +
         bigEndian32(static_cast<std::uint32_t>(adler));
}

std::vector<LenientBlock> blocksOnlyALenientInflaterReads() {
  std::string stored(24'577, '\0');
  // The values step by 7 and repeat only after 256 bytes, so a copy from one byte off would give
  // other contents. The match must yield the first three bytes: 0, 7, 14.
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>(i * 7);
  const std::string far = stored + stored.substr(0, 3);
  const std::vector<int> oneDistance = lengths(1, {{0, 1}});
  // The end symbol is the only one and has the code 0, so the single bit 1 is the code that
  // nothing was given.
  const std::string endOnly =
      DeflateBits().dynamicHeader(lengths(257, {{256, 1}}), oneDistance).number(1, 1).bytes();
  return {
      {"the end of the block said with the unused code of a one-symbol code",
       zlibBlock(endOnly, ""), "invalid literal/length code"},
      {"a match in a block without distance codes", zlibBlock(oneMatch(lengths(1, {}), 0), "aaaa"),
       "invalid distance code"},
      {"a distance said with the unused code of a one-symbol code",
       zlibBlock(oneMatch(oneDistance, 1), "aaaa"), "invalid distance code"},
      {"288 literal/length codes", zlibBlock(lengthCounts(288, 1), "a"),
       "too many length or distance symbols"},
      {"32 distance codes", zlibBlock(lengthCounts(258, 32), "a"),
       "too many length or distance symbols"},
      {"a repeat past the last length", zlibBlock(repeatPastTheEnd(), "a"),
       "invalid bit length repeat"},
      {"the fixed literal/length symbol 286", zlibBlock(fixedLongMatch(286), std::string(259, 'a')),
       "invalid literal/length code"},
      {"the fixed distance symbol 30", zlibBlock(fixedFarMatch(stored, 30), far),
       "invalid distance code"},
  };
}

}  // namespace vadero::test
