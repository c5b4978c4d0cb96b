// The console side of a run: entry lines and messages at the chosen
// verbosity, and whether anything went wrong.
#pragma once

#include <string>
#include <string_view>

#include "archive/report.hpp"
#include "cli/settings.hpp"
#include "platform/console.hpp"

namespace vadero {

// The line an event prints at a verbosity, without its line end; empty when
// it prints nothing.
std::string lineOf(const ScanEvent& event, Verbosity verbosity);

// Whether an event makes the run fail (exit status 1).
bool isFailure(const ScanEvent& event);

class ConsoleReport final : public ScanReport {
 public:
  ConsoleReport(platform::Console& console, Verbosity verbosity)
      : console_(console), verbosity_(verbosity) {}

  void report(const ScanEvent& event) override;
  void deliver() override { console_.flush(); }
  // An "Error: " line of the run driver's own, printed unless silent.
  void failure(std::string_view text);
  bool lost() const override { return console_.failed(); }

  // kExitFailure once any error was reported, shown or not.
  int exitStatus() const { return failed_ ? kExitFailure : kExitSuccess; }

 private:
  void line(std::string_view text);

  platform::Console& console_;
  Verbosity verbosity_;
  bool failed_ = false;
};

}  // namespace vadero
