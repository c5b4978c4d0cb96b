#include "archive/lenient_streams.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vadero {
namespace {

constexpr std::size_t kZlibHeader = 2;
constexpr std::size_t kZlibTrailer = 4;  // the Adler-32
constexpr unsigned kLiteralCodes = 286;  // zlib's limits, below what a header can say
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kLengthCodes = 19;
constexpr unsigned kLongestCode = 15;
constexpr std::array<std::uint8_t, kLengthCodes> kLengthCodeOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The bits of a deflate stream, the first of each byte first. Past its end
// it reads zeros and remembers that it did.
class BitReader {
 public:
  explicit BitReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // The next `count` bits (at most 16), the first of them lowest.
  std::uint32_t take(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++position_) {
      const std::size_t byte = position_ / 8;
      const unsigned bit = byte < bytes_.size() ? (bytes_[byte] >> (position_ % 8)) & 1u : 0;
      value |= bit << i;
    }
    return value;
  }
  // False once a bit past the end was taken.
  bool withinStream() const { return position_ <= 8 * bytes_.size(); }
  // To the next byte, as a stored block's length begins.
  void align() { position_ = (position_ + 7) / 8 * 8; }
  // Past `count` whole bytes; false where the stream ends first.
  bool skipBytes(std::size_t count) {
    if (count > bytes_.size() - std::min(bytes_.size(), position_ / 8)) return false;
    position_ += 8 * count;
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t position_ = 0;  // in bits
};

// Whether these code lengths make a complete code: no bit pattern left
// without a symbol, none given two.
bool isComplete(std::span<const std::uint8_t> lengths) {
  std::array<int, kLongestCode + 1> counts{};
  for (const std::uint8_t length : lengths) ++counts[length];
  int left = 1;
  for (unsigned length = 1; length <= kLongestCode; ++length) {
    left = 2 * left - counts[length];
    if (left < 0) return false;
  }
  return left == 0;
}

// The code of code lengths, decoded a bit at a time, canonically.
class LengthCode {
 public:
  explicit LengthCode(std::span<const std::uint8_t, kLengthCodes> lengths) {
    for (const std::uint8_t length : lengths) ++counts_[length];
    std::array<unsigned, kLongestCode + 2> offsets{};
    for (unsigned length = 1; length <= kLongestCode; ++length) {
      offsets[length + 1] = offsets[length] + counts_[length];
    }
    for (unsigned symbol = 0; symbol < kLengthCodes; ++symbol) {
      if (lengths[symbol] != 0) symbols_[offsets[lengths[symbol]]++] = symbol;
    }
  }

  // Of a complete code: every run of bits begins with a symbol's.
  unsigned decode(BitReader& bits) const {
    unsigned code = 0, first = 0, index = 0;
    for (unsigned length = 1; length <= kLongestCode; ++length) {
      code |= bits.take(1);
      const unsigned count = static_cast<unsigned>(counts_[length]);
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return 0;  // not reached
  }

 private:
  std::array<int, kLongestCode + 1> counts_{};
  std::array<unsigned, kLengthCodes> symbols_{};
};

// A dynamic block's header after its first three bits: the code lengths
// checked as zlib checks them, into two complete codes.
bool dynamicHeaderIsStrict(BitReader& bits) {
  const unsigned literalCount = bits.take(5) + 257, distanceCount = bits.take(5) + 1;
  const unsigned lengthCodeCount = bits.take(4) + 4;
  if (literalCount > kLiteralCodes || distanceCount > kDistanceCodes) return false;
  std::array<std::uint8_t, kLengthCodes> lengthCodeLengths{};
  for (unsigned i = 0; i < lengthCodeCount; ++i) {
    lengthCodeLengths[kLengthCodeOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
  }
  if (!isComplete(lengthCodeLengths)) return false;
  const LengthCode lengthCode(lengthCodeLengths);
  std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    if (!bits.withinStream()) return false;
    const unsigned symbol = lengthCode.decode(bits);
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    if (symbol == 16 && i == 0) return false;
    const std::uint8_t repeated = symbol == 16 ? lengths[i - 1] : 0;
    const unsigned times = symbol == 16   ? 3 + bits.take(2)
                           : symbol == 17 ? 3 + bits.take(3)
                                          : 11 + bits.take(7);
    if (times > total - i) return false;  // zlib: "invalid bit length repeat"
    for (unsigned n = 0; n < times; ++n) lengths[i++] = repeated;
  }
  const std::span<const std::uint8_t> all(lengths.data(), total);
  return bits.withinStream() && isComplete(all.first(literalCount)) &&
         isComplete(all.subspan(literalCount));
}

}  // namespace

bool libdeflateJudgesAsZlib(std::span<const unsigned char> stream) {
  if (stream.size() < kZlibHeader + kZlibTrailer) return false;
  BitReader bits(stream.subspan(kZlibHeader, stream.size() - kZlibHeader - kZlibTrailer));
  for (;;) {
    const bool last = bits.take(1) == 1;
    const std::uint32_t type = bits.take(2);
    if (type != 0) {
      // Where a Huffman block ends only inflating it finds: it must be the last.
      return last && type == 2 && dynamicHeaderIsStrict(bits);
    }
    bits.align();
    const std::uint32_t length = bits.take(16), complement = bits.take(16);
    if ((length ^ 0xFFFFu) != complement || !bits.skipBytes(length)) return false;
    if (last) return true;
  }
}

}  // namespace vadero
