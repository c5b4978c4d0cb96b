// The console side of a run: entry lines and messages at the chosen
// verbosity, whether anything went wrong, and the progress meter.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_progress.hpp"
#include "archive/report.hpp"
#include "platform/console.hpp"
#include "shell/meter_feed.hpp"
#include "terminal/progress_meter.hpp"
#include "vadero/settings.hpp"

namespace vadero {

// The line an event prints at a verbosity, without its line end; empty when
// it prints nothing.
std::string lineOf(const ScanEvent& event, Verbosity verbosity);

// Whether an event makes the run fail (exit status 1).
bool isFailure(const ScanEvent& event);

class ConsoleReport final : public ScanReport {
 public:
  ConsoleReport(platform::Console& console, Verbosity verbosity)
      : console_(console), verbosity_(verbosity), escapeNames_(console.isTerminal()) {}

  void report(const ScanEvent& event) override;
  void deliver() override { console_.flush(); }
  // An "Error: " line of the run driver's own, printed unless silent.
  void failure(std::string_view text);
  bool lost() const override { return console_.failed(); }

  // From here on a meter shows the packing's progress on the terminal of
  // standard error, if there is one and the run is not silent; it is gone
  // when the report goes. Returns what feeds it: an observer for each of the
  // `threads` compressing threads, or none.
  std::span<FileProgress* const> startMeter(unsigned threads);

  // kExitFailure once any error was reported, shown or not.
  int exitStatus() const { return failed_ ? kExitFailure : kExitSuccess; }

 private:
  void line(std::string_view text);
  terminal::ScreenHold clearMeter();

  platform::Console& console_;
  Verbosity verbosity_;
  // Standard output is a terminal, which a name's control characters could drive.
  bool escapeNames_;
  bool failed_ = false;
  std::unique_ptr<terminal::ProgressMeter> meter_;
  std::vector<MeterFeed> feeds_;
  std::vector<FileProgress*> observers_;
};

}  // namespace vadero
