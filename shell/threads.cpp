/*
 * Turns the environment's thread setting into the number of threads to run: the text is parsed to
 * a count from 0 to 256 or to none, and a count of 0 later gives way to the number of usable
 * processors.
 */
#include "shell/threads.hpp"

#include <algorithm>
#include <cstdlib>

namespace vadero {

std::optional<unsigned> threadCountOf(std::optional<std::string_view> value) {
  if (!value || value->empty()) return 0u;
  unsigned count = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    // At most 256 * 10 + 9 = 2569, as a larger count has already returned.
    count = count * 10 + static_cast<unsigned>(c - '0');
    if (count > kMaxThreads) return std::nullopt;  // before it could overflow
  }
  return count;
}

ThreadsSetting readThreadsSetting() {
  const char* value = std::getenv("VADERO_THREADS");
  if (!value) return ThreadsSetting{threadCountOf(std::nullopt), {}};
  return ThreadsSetting{threadCountOf(value), value};
}

unsigned threadsToUse(unsigned asked, unsigned usableProcessors) {
  if (asked != 0) return asked;
  // Even 0 reported processors give one thread.
  return std::clamp(usableProcessors, 1u, kMaxThreads);
}

std::string badThreadCountMessage(std::string_view shownValue) {
  return "Error: VADERO_THREADS must be a number from 0 to " + std::to_string(kMaxThreads) +
         ", not \"" + std::string(shownValue) + "\".";
}

}  // namespace vadero
