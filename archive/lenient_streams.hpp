// Which zlib streams libdeflate judges as zlib does. libdeflate inflates some
// streams that zlib refuses: a dynamic block with more than 286 literal/length
// or 30 distance codes, or whose last repeat of code lengths runs past them;
// one that uses the unused half of a one-symbol code, or a distance from an
// empty distance code; and a fixed block with the literal/length symbols 286
// and 287 or the distance symbols 30 and 31. Such an archive must not pass for
// sound where a reader built on zlib cannot read it.
#pragma once

#include <span>

namespace vadero {

// Whether libdeflate's answer on this zlib stream is zlib's, as its block
// headers show without inflating it: true for stored blocks up to the last
// one, which is stored or dynamic with complete codes within zlib's counts.
// False for any other, for zlib to judge: a stream zlib refuses, one whose
// codes are incomplete as zlib lets them be (a one-symbol code, no distance
// codes), a fixed block, or more than one Huffman block, as where one ends
// only inflating it finds.
bool libdeflateJudgesAsZlib(std::span<const unsigned char> stream);

}  // namespace vadero
