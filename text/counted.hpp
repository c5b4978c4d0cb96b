// A count with its noun ("1 file", "2 bytes"), for any text either program shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vadero {

// "1 byte", "2 bytes".
inline std::string counted(std::uint64_t count, std::string_view singular,
                           std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

}  // namespace vadero
