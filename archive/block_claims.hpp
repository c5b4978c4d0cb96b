// Which of an archive's data blocks may be used at all: each inside the data
// region, and sharing none of its bytes with another.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "archive/block_inflater.hpp"

namespace vadero {

// Hands out each byte of the data region to one block only: records that
// share a block are how a small archive would inflate without bound.
class BlockClaims {
 public:
  // The data region runs from the end of the header to `tableOffset`.
  explicit BlockClaims(std::uint64_t tableOffset) : regionEnd_(tableOffset) {}

  enum class Claim { Granted, OutsideRegion, Overlaps };
  Claim claim(std::uint64_t offset, std::uint64_t length);
  // Why a claim that was not granted leaves its file out; nothing for one
  // that was.
  static std::optional<BlockStatus> refusal(Claim claim);

 private:
  std::uint64_t regionEnd_;
  std::map<std::uint64_t, std::uint64_t> claimed_;  // start -> end
};

// Whether [offset, offset + length) lies inside the data region.
bool insideDataRegion(std::uint64_t offset, std::uint64_t length, std::uint64_t tableOffset);

}  // namespace vadero
