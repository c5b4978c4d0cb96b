#include "unvadero/run.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/block_jobs.hpp"
#include "archive/descriptor_budget.hpp"
#include "platform/arguments.hpp"
#include "platform/process_limits.hpp"
#include "platform/standard_streams.hpp"
#include "shell/meter_feed.hpp"
#include "shell/threads.hpp"
#include "terminal/shown_name.hpp"
#include "terminal/standard_error_meter.hpp"
#include "text/counted.hpp"
#include "unvadero/contents.hpp"
#include "unvadero/extractor.hpp"
#include "unvadero/library_archive.hpp"
#include "unvadero/listing.hpp"
#include "unvadero/report.hpp"
#include "unvadero/usage.hpp"

namespace vadero::unvadero {
namespace {

int statusOf(const Report& report) { return report.failed() ? kExitFailure : kExitSuccess; }

// What a meter counts towards when the whole archive is read: every file
// record and its block.
terminal::MeterTotals totalsOf(const LibraryArchive& archive) {
  terminal::MeterTotals totals;
  const vadero_entry count = vadero_entry_count(archive.get());
  for (vadero_entry entry = 0; entry < count; ++entry) {
    if (vadero_entry_kind(archive.get(), entry) != VADERO_KIND_FILE) continue;
    ++totals.files;
    totals.bytes += std::min(vadero_entry_stored_size(archive.get(), entry),
                             std::numeric_limits<std::uint64_t>::max() - totals.bytes);
  }
  return totals;
}

// The progress meter of a run that reads blocks on `threads` threads, while
// it lives: on the terminal of standard error, if that is one, with what
// `totals` finds, the archive's totals when the whole of it is read. Only on
// a terminal is it asked.
class BlockMeter {
 public:
  BlockMeter(const std::function<std::optional<terminal::MeterTotals>()>& totals, unsigned threads,
             Report& report)
      : report_(report) {
    if (!platform::standardTerminals().error) return;
    const std::size_t slots = observersFor(threads);
    meter_ = terminal::meterOnStandardError(totals(), slots);
    if (!meter_) return;
    feeds_.reserve(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
      feeds_.emplace_back(*meter_, slot);
      progress_.push_back(&feeds_.back());
    }
    report_.showMeter(meter_.get());
  }
  BlockMeter(const BlockMeter&) = delete;
  BlockMeter& operator=(const BlockMeter&) = delete;
  ~BlockMeter() { report_.showMeter(nullptr); }

  std::span<FileProgress* const> progress() const { return progress_; }

 private:
  Report& report_;
  std::unique_ptr<terminal::ProgressMeter> meter_;
  std::vector<MeterFeed> feeds_;
  std::vector<FileProgress*> progress_;
};

// What a test tells as it goes: each problem, printed and counted; and on a
// terminal the archive's totals, which make the meter, then each thread's
// progress, on the meter's slot for it.
class TestTold {
 public:
  TestTold(Report& report, unsigned threads) : report_(report), threads_(threads) {}

  static void onProblem(void* context, const vadero_status* problem) {
    auto& told = *static_cast<TestTold*>(context);
    ++told.problems_;
    told.report_.problem(problem);
  }
  static void onProgress(void* context, unsigned slot, vadero_progress_event event,
                         std::uint64_t count) {
    static_cast<TestTold*>(context)->progressed(slot, event, count);
  }

  std::uint64_t problems() const { return problems_; }
  // Takes the meter off the screen.
  void endMeter() { meter_.reset(); }

 private:
  void progressed(unsigned slot, vadero_progress_event event, std::uint64_t count) {
    if (event == VADERO_TOTAL_FILES) {
      totals_.files = count;
    } else if (event == VADERO_TOTAL_BYTES) {
      totals_.bytes = count;
      meter_.emplace([&] { return std::optional(totals_); }, threads_, report_);
    } else if (meter_ && slot < meter_->progress().size()) {
      FileProgress& observer = *meter_->progress()[slot];
      if (event == VADERO_BLOCK_STARTED) observer.fileStarted(count);
      if (event == VADERO_BLOCK_READ) observer.bytesRead(count);
      if (event == VADERO_BLOCK_FINISHED) observer.fileFinished();
    }
  }

  Report& report_;
  unsigned threads_;
  terminal::MeterTotals totals_;
  std::optional<BlockMeter> meter_;
  std::uint64_t problems_ = 0;
};

// The threads a run that inflates blocks uses, as VADERO_THREADS asks and the
// process's limits allow.
unsigned inflatingThreadsFor(unsigned asked, const platform::ProcessLimits& limits) {
  return inflatingThreads(threadsToUse(asked, limits.processors),
                          DescriptorBudget(limits.openFiles).besideOneInflatingThread(),
                          limits.addressSpace);
}

int testArchive(const Command& command, unsigned threads, Report& report) {
  TestTold told(report, threads);
  // Only a meter, on a terminal, shows the progress.
  vadero_progress_fn* const progress =
      platform::standardTerminals().error ? TestTold::onProgress : nullptr;
  const LibraryStatus outcome{
      vadero_test_path(command.archive.c_str(), threads, progress, TestTold::onProblem, &told)};
  told.endMeter();
  if (outcome && vadero_status_code(outcome.get()) != VADERO_NOT_SOUND) {
    report.archiveError(vadero_status_reason(outcome.get()));
    return kExitFailure;
  }
  const std::uint64_t problems = told.problems();
  if (problems == 0) {
    report.line(terminal::escapedTypedPath(command.archive, platform::kBackslashSeparates) +
                ": sound.");
    return statusOf(report);
  }
  report.archiveError("not sound: " + counted(problems, "problem", "problems") + " found");
  return kExitFailure;
}

// Reads the table and what it leads to: a listing, the contents on standard
// output, or the files on disk.
int readEntries(const Command& command, unsigned threads, std::size_t heldDirectories,
                Report& report, platform::Console& console) {
  const std::optional<LibraryArchive> archive = LibraryArchive::open(command.archive, report);
  if (!archive) return kExitFailure;
  if (command.mode == Mode::Print) {
    // No meter: the contents may be going to the very terminal it would be drawn on.
    printContents(*archive, command.paths, report, console);
  } else if (command.mode == Mode::Extract) {
    const auto totals = [&]() -> std::optional<terminal::MeterTotals> {
      if (!command.paths.empty()) return std::nullopt;
      return totalsOf(*archive);
    };
    BlockMeter meter(totals, threads, report);
    extractArchive(*archive, command, report, threads, meter.progress(), heldDirectories);
  } else {
    listArchive(*archive, command, report);
  }
  return statusOf(report);
}

}  // namespace

int run(const Command& command, platform::Console& console) {
  Report report(console, command.archive);
  switch (command.mode) {
    case Mode::Help: console.write(kUsageText); return kExitSuccess;
    case Mode::Version: console.write(kVersionLine); return kExitSuccess;
    case Mode::Misuse:
      report.plainError(command.misuse);
      platform::writeStandardError(kUsageText);
      return kExitMisuse;
    case Mode::Test:
    case Mode::List:
    case Mode::Names:
    case Mode::Print:
    case Mode::Extract: break;
  }
  // Settled before the archive is opened: a setting that cannot be used is a misuse.
  const ThreadsSetting asked = readThreadsSetting();
  if (!asked.count) {
    platform::writeStandardError(
        badThreadCountMessage(terminal::escapedNameInMessage(asked.value)) + "\n" +
        std::string(kUsageText));
    return kExitMisuse;
  }
  const platform::ProcessLimits limits = platform::readProcessLimits();
  const unsigned threads = inflatingThreadsFor(*asked.count, limits);
  if (command.mode == Mode::Test) return testArchive(command, threads, report);
  return readEntries(command, threads, DescriptorBudget(limits.openFiles).heldToExtract(), report,
                     console);
}

}  // namespace vadero::unvadero
