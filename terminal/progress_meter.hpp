// A progress meter for a terminal: one line on standard error, redrawn in
// place at most ten times a second while the work goes on, and taken off the
// screen before each line the run prints there and at the end, so that what
// stays on the screen is exactly the run's own lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/mutex.hpp"

namespace vadero::terminal {

using MeterClock = std::chrono::steady_clock;

// The whole of a run's work, when it is known in advance: an extraction
// reads it from the archive's table.
struct MeterTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// A run at one moment, as the meter line shows it.
struct MeterReading {
  std::uint64_t filesDone = 0;
  std::uint64_t bytesDone = 0;
  MeterClock::duration elapsed{};
  std::optional<MeterTotals> totals{};
  // How far a file that has taken longer than a moment has got.
  std::optional<unsigned> filePercent{};
};

// "1023 B", "1.5 KiB", "12.0 MiB": binary units, cut (not rounded) to one
// decimal past plain bytes.
std::string formatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string formatDuration(std::chrono::seconds duration);
// The whole percent that `done` is of `total`, at most 100; 100 of nothing.
unsigned percentOf(std::uint64_t done, std::uint64_t total);
// The meter's line in at most `width` characters: the parts that do not fit
// are left off from the end, and a first part longer than that is cut.
std::string formatMeterLine(const MeterReading& reading, std::size_t width);

// Where the meter is drawn: the terminal on standard error in the programs.
class MeterOutput {
 public:
  virtual void write(std::string_view bytes) = 0;
  // The terminal's width in columns; 0 when it is not known.
  virtual std::size_t columns() = 0;

 protected:
  ~MeterOutput() = default;
};

struct MeterSettings {
  std::optional<MeterTotals> totals{};
  // How many threads feed the meter at once, each through its own slot.
  std::size_t slots = 1;
  // Whether the terminal takes "ESC [ K" as "erase to the end of the line";
  // without it the meter covers its old text with blanks.
  bool eraseSequence = true;
  // Whether standard output goes to the same terminal, so that the meter
  // must leave the screen before each line is printed there.
  bool sharesScreen = true;
};

// Keeps the meter off the screen while a line is printed, for as long as it
// lives; it keeps nothing where the line does not share the meter's screen.
class [[nodiscard]] ScreenHold {
 public:
  ScreenHold() = default;
  ScreenHold(ScreenHold&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  ScreenHold& operator=(ScreenHold&&) = delete;
  // Gives back the meter's lock that clearForMessage took for it: the one
  // place the lock is let go of outside the meter, out of the analysis' sight.
  ~ScreenHold() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) held_->unlock();
  }
  // Whether it holds the meter's lock, as std::unique_lock's says.
  bool owns_lock() const { return held_ != nullptr; }

 private:
  friend class ProgressMeter;
  explicit ScreenHold(platform::Mutex& held) : held_(&held) {}
  platform::Mutex* held_ = nullptr;
};

class ProgressMeter {
 public:
  using Now = std::function<MeterClock::time_point()>;

  // The run's time is counted from here.
  ProgressMeter(MeterOutput& output, const MeterSettings& settings, Now now = MeterClock::now);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  // Takes the meter off the screen.
  ~ProgressMeter();

  // Fed by the threads that do the work, each through its own slot, from 0
  // to settings.slots - 1. Whichever thread finds a redraw due draws, under
  // the meter's lock; the clock is read once per call, so a caller feeds
  // per chunk of work, never per byte.
  void fileStarted(std::size_t slot, std::uint64_t size);
  void bytesDone(std::size_t slot, std::uint64_t count);
  void fileFinished(std::size_t slot);
  // The slot's work ends without a file done: a piece of a big file.
  void pieceFinished(std::size_t slot);

  // Hold the result while a line goes to standard output: when that shares
  // the meter's terminal, the meter is off the screen meanwhile and comes
  // back at a later redraw. Lines printed from one thread only.
  ScreenHold clearForLine() EXCLUDES(screen_);
  // The same for a line to standard error, the meter's own terminal: the
  // meter is always off the screen meanwhile.
  ScreenHold clearForMessage() EXCLUDES(screen_);
  // Takes the meter off the screen for good.
  void finish() EXCLUDES(screen_);

  static constexpr MeterClock::duration kRedrawInterval = std::chrono::milliseconds(100);
  // How long a file must take before the line shows its own percent.
  static constexpr MeterClock::duration kMoment = std::chrono::seconds(1);

 private:
  struct Slot {
    std::atomic<bool> active{false};
    std::atomic<std::uint64_t> size{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<MeterClock::rep> started{0};
  };

  void redrawIfDue(MeterClock::time_point now) EXCLUDES(screen_);
  MeterReading readingAt(MeterClock::time_point now) const;
  void draw(const std::string& line) REQUIRES(screen_);
  void clear() REQUIRES(screen_);

  MeterOutput& output_;
  const MeterSettings settings_;
  const Now now_;
  const MeterClock::time_point origin_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::uint64_t> filesDone_{0};
  std::atomic<std::uint64_t> bytesDone_{0};
  std::atomic<MeterClock::rep> nextRedraw_;

  // Held while drawing, clearing and printing a line.
  platform::Mutex screen_;
  std::string shown_ GUARDED_BY(screen_);  // the line on the screen; empty when there is none
  bool finished_ GUARDED_BY(screen_) = false;
};

}  // namespace vadero::terminal
