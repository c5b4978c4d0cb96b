// The reading code driven over one input in memory: the library's interface over all of it,
// the strict check, then the real extractor into a file system in memory. What the fuzzer runs and
// the regression test replays.
#pragma once

#include <string_view>

namespace vadero::fuzz {

void readArchive(std::string_view bytes);

}  // namespace vadero::fuzz
