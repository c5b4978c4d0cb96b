// VADERO_THREADS: how many threads compress, or inflate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vadero {

inline constexpr unsigned kMaxThreads = 256;

// The count the variable's value asks for, 0 standing for one per usable
// processor (unset, empty or "0"); nothing when it is not a number from 0 to
// kMaxThreads in decimal digits.
std::optional<unsigned> threadCountOf(std::optional<std::string_view> value);

// What VADERO_THREADS says in the process's environment: the count it asks
// for, as threadCountOf reads it, or none; and its value, to show where it
// asks for none.
struct ThreadsSetting {
  std::optional<unsigned> count;
  std::string value;
};
ThreadsSetting readThreadsSetting();

// The count of threads a run uses for a count asked for.
unsigned threadsToUse(unsigned asked, unsigned usableProcessors);

// The line that refuses a value threadCountOf does not take, the value
// shown as the program shows it.
std::string badThreadCountMessage(std::string_view shownValue);

}  // namespace vadero
