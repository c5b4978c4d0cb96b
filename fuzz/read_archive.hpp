// The reading code driven over one input in memory, as -l, -t and extraction drive it, but
// writing nothing: what the fuzzer runs and the regression test replays.
#pragma once

#include <string_view>

namespace vadero::fuzz {

void readArchive(std::string_view bytes);

}  // namespace vadero::fuzz
