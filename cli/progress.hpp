// The console side of a run: entry lines and messages at the chosen
// verbosity, and whether anything went wrong.
#pragma once

#include "archive/report.hpp"
#include "cli/settings.hpp"
#include "platform/console.hpp"

namespace vadero {

class ConsoleReport final : public ScanReport {
 public:
  ConsoleReport(platform::Console& console, Verbosity verbosity)
      : console_(console), verbosity_(verbosity) {}

  void directoryFound(std::string_view name) override;
  void fileFound(std::string_view name, std::uint64_t size) override;
  void warning(std::string_view text) override;
  void error(std::string_view text) override;
  void fileSystemError(std::string_view text) override;
  void deliver() override { console_.flush(); }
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
