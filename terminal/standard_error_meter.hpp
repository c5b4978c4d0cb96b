// The progress meter of a run, on the terminal of standard error.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "terminal/progress_meter.hpp"

namespace vadero::terminal {

// A meter fed through `slots` slots, or none when standard error is not a
// terminal: scripts and pipes get nothing there. A silent run asks for none.
std::unique_ptr<ProgressMeter> meterOnStandardError(std::optional<MeterTotals> totals,
                                                    std::size_t slots = 1);

}  // namespace vadero::terminal
