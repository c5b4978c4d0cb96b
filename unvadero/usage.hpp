// unvadero's usage text and version line.
#pragma once

#include <string_view>

namespace vadero::unvadero {

extern const std::string_view kUsageText;
extern const std::string_view kVersionLine;

}  // namespace vadero::unvadero
