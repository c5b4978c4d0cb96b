/*
 * Grants blocks of the data region, keeping the granted ranges in a map ordered by start and free
 * of overlaps.
 */
#include "archive/block_claims.hpp"

#include <iterator>

#include "archive/archive.hpp"

namespace vadero {

bool insideDataRegion(std::uint64_t offset, std::uint64_t length, std::uint64_t tableOffset) {
  // The offset is tested against tableOffset first, so that the subtraction cannot wrap.
  return offset >= kHeaderSize && offset <= tableOffset && length <= tableOffset - offset;
}

BlockClaims::Claim BlockClaims::claim(std::uint64_t offset, std::uint64_t length) {
  if (!insideDataRegion(offset, length, regionEnd_)) return Claim::OutsideRegion;
  if (length == 0) return Claim::Granted;
  const std::uint64_t end = offset + length;
  auto after = claimed_.lower_bound(offset);
  if (after != claimed_.end() && after->first < end) return Claim::Overlaps;
  // Granted ranges are disjoint, so only the two neighbours matter. With 20 to 50 claimed, offset
  // 40 overlaps but offset 50 does not.
  if (after != claimed_.begin() && std::prev(after)->second > offset) return Claim::Overlaps;
  claimed_.emplace_hint(after, offset, end);
  return Claim::Granted;
}

std::optional<BlockStatus> BlockClaims::refusal(Claim claim) {
  switch (claim) {
    case Claim::Granted: return std::nullopt;
    case Claim::OutsideRegion: return BlockStatus::OutsideRegion;
    case Claim::Overlaps: return BlockStatus::Overlaps;
  }
  return std::nullopt;
}

}  // namespace vadero
