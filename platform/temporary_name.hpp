// Hidden temporary names, shared by the platforms and by both programs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace vadero::platform {

// Six lower-case letters (file names on Windows do not tell the cases apart)
// that differ from one call to the next and, with the seed, from one process
// to the next.
inline std::string uniqueSuffix(unsigned long long seed) {
  // Workers making files at once each take a number of their own.
  static std::atomic<unsigned long long> counter = 0;
  seed ^= (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    suffix += static_cast<char>('a' + (seed >> 33) % 26);
  }
  return suffix;
}

// The random part of a temporary name: six letters that differ from one
// attempt and one process to the next. Each platform seeds uniqueSuffix with
// its own clock and process id.
std::string temporarySuffix(unsigned attempt);

// The start of a hidden temporary name beside `finalName`, short enough for
// any limit on names, and cut between two UTF-8 sequences, never inside one,
// so that a system that spells names in UTF-16 takes it as it takes the
// name. Built by appending: GCC 12 warns wrongly about "." + std::string.
inline std::string hiddenStem(const std::string& finalName) {
  std::size_t length = std::min<std::size_t>(finalName.size(), 200);
  const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (length > 0 && length < finalName.size() && continues(finalName[length])) --length;
  std::string stem = ".";
  stem.append(finalName, 0, length).append(".");
  return stem;
}

// Makes a temporary file under a fresh name beginning with `stem`, tried
// until `make(name)` succeeds or fails for another reason than the name
// being taken; a hundred names at the most. Gives the name made.
template <class Make>
Result<std::string> makeUnderFreshName(const std::string& stem, Make make) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = stem + temporarySuffix(attempt);
    const Result<void> made = make(name);
    if (made) return name;
    if (!made.error().nameTaken() || attempt == 100) return made.error();
  }
}

}  // namespace vadero::platform
