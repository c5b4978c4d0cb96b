// Bytes that no one outside the process can foresee, from the operating
// system's random source.
#pragma once

#include <span>

#include "platform/result.hpp"

namespace vadero::platform {

// Fills `bytes`, at most 256 of them.
Result<void> fillRandom(std::span<unsigned char> bytes);

}  // namespace vadero::platform
