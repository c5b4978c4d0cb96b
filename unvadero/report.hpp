// Everything a run says: listings and -v lines on standard output, messages
// ("Error: ...", "Warning: ...") and the question on standard error, and
// whether any error was reported.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "shell/overwrite_question.hpp"
#include "terminal/progress_meter.hpp"
#include "vadero/vadero.h"

namespace vadero::unvadero {

class Report {
 public:
  Report(platform::Console& console, std::string archiveName);
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  virtual ~Report() = default;

  void line(std::string_view text, char end = '\n');  // text and `end`, on standard output
  // "Error: PATH: REASON." with the path shown.
  void error(std::string_view path, std::string_view reason);
  // "Error: ARCHIVE: REASON." with the archive's name as given; when
  // standard error is a terminal, its control characters, C1 ones too, are shown as "?".
  void archiveError(std::string_view reason);
  // A problem the library found: "Error: PATH: REASON." for one of an entry,
  // "Error: ARCHIVE: REASON." for one of the archive as a whole.
  void problem(const vadero_status* problem);
  // "Warning: ARCHIVE: REASON."
  void archiveWarning(std::string_view reason);
  // "Error: TEXT" as it stands.
  void plainError(std::string_view text);
  // Asks on standard error whether to replace `path`.
  OverwriteAnswer askToOverwrite(std::string_view path);

  // From here on every line and message first takes the meter off the
  // screen, where they share it.
  void showMeter(terminal::ProgressMeter* meter) { meter_ = meter; }

  bool failed() const { return failed_; }
  const std::string& archiveName() const { return archiveName_; }

 private:
  // Sends a message out; a report that shows none (the fuzz target's) passes it over.
  virtual void message(std::string_view text);

  platform::Console& console_;
  std::string archiveName_;
  bool failed_ = false;
  terminal::ProgressMeter* meter_ = nullptr;
};

}  // namespace vadero::unvadero
