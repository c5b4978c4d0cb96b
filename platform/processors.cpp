/*
 * Turns the text of a cpu.max file into a processor count by parsing its two numbers and dividing
 * them.
 */
#include "platform/processors.hpp"

#include <charconv>
#include <cstdint>

namespace vadero::platform {

std::optional<unsigned> processorsOfQuota(std::string_view cpuMax) {
  const auto blank = cpuMax.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A quota of "max" has no digits, so it ends here and comes out as no limit.
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
  };
  std::string_view periodText = cpuMax.substr(blank + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' ')) {
    periodText.remove_suffix(1);
  }
  const auto quota = number(cpuMax.substr(0, blank));
  const auto period = number(periodText);
  if (!quota || !period || *period == 0 || *quota == 0) return std::nullopt;
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2.
  const std::uint64_t count = (*quota + *period - 1) / *period;
  // Capped before the cast, as a 64-bit count may not fit an unsigned.
  return count > 0xFFFF ? 0xFFFFu : static_cast<unsigned>(count);
}

}  // namespace vadero::platform
