// The console side of a run: entry lines and messages at the chosen
// verbosity, whether anything went wrong, and the progress meter.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "archive/file_progress.hpp"
#include "archive/report.hpp"
#include "cli/settings.hpp"
#include "platform/console.hpp"
#include "terminal/meter_feed.hpp"
#include "terminal/progress_meter.hpp"

namespace vadero {

class ConsoleReport final : public ScanReport {
 public:
  ConsoleReport(platform::Console& console, Verbosity verbosity)
      : console_(console), verbosity_(verbosity), escapeNames_(console.isTerminal()) {}

  void directoryFound(std::string_view name) override;
  void fileFound(std::string_view name, std::uint64_t size) override;
  void warning(std::string_view text) override;
  void error(std::string_view text) override;
  void fileSystemError(std::string_view text) override;
  void deliver() override { console_.flush(); }
  bool lost() const override { return console_.failed(); }

  // From here on a meter shows the packing's progress on the terminal of
  // standard error, if there is one and the run is not silent; it is gone
  // when the report goes. Returns what feeds it, or nothing.
  FileProgress* startMeter();

  // kExitFailure once any error was reported, shown or not.
  int exitStatus() const { return failed_ ? kExitFailure : kExitSuccess; }

 private:
  void entryLine(std::string_view prefix, std::string_view name, std::string_view suffix);
  void line(std::string_view text);
  void writeName(std::string_view name);
  std::unique_lock<std::mutex> clearMeter();

  platform::Console& console_;
  Verbosity verbosity_;
  // Standard output is a terminal, which a name's control characters could drive.
  bool escapeNames_;
  bool failed_ = false;
  std::unique_ptr<terminal::ProgressMeter> meter_;
  std::optional<terminal::MeterFeed> feed_;
};

}  // namespace vadero
