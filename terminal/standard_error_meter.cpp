#include "terminal/standard_error_meter.hpp"

#include "platform/standard_streams.hpp"

namespace vadero::terminal {
namespace {

class StandardError final : public MeterOutput {
 public:
  // The meter is only a sight for the user: a terminal that stops taking it
  // is no reason to stop the run.
  void write(std::string_view bytes) override { platform::writeStandardError(bytes); }
  std::size_t columns() override { return platform::errorTerminalColumns(); }
};

// It holds nothing, so every meter can draw through the same one.
StandardError standardError;

}  // namespace

std::unique_ptr<ProgressMeter> meterOnStandardError(std::optional<MeterTotals> totals,
                                                    std::size_t slots) {
  const platform::StandardTerminals terminals = platform::standardTerminals();
  if (!terminals.error) return nullptr;
  return std::make_unique<ProgressMeter>(
      standardError, MeterSettings{totals, slots, terminals.eraseSequence, terminals.same});
}

}  // namespace vadero::terminal
