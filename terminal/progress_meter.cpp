/*
 * Draws a one-line progress meter fed by several threads at once. Feeding calls update atomic
 * counters and then check whether a redraw is due; the thread that finds one due and gets the
 * screen lock reads the counters, formats them to the terminal's width and writes the line.
 * Clearing the screen for a printed line, or for good, takes the same lock and uses the remembered
 * text to know what to wipe.
 */
#include "terminal/progress_meter.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "text/counted.hpp"

namespace vadero::terminal {
namespace {

constexpr std::string_view kEraseToEnd = "\x1b[K";
// When the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

std::string filesPart(const MeterReading& reading) {
  if (!reading.totals) return counted(reading.filesDone, "file", "files");
  return std::to_string(reading.filesDone) + "/" + counted(reading.totals->files, "file", "files");
}

std::string bytesPart(const MeterReading& reading) {
  if (!reading.totals) return formatBytes(reading.bytesDone);
  return formatBytes(reading.bytesDone) + " of " + formatBytes(reading.totals->bytes) + " (" +
         std::to_string(percentOf(reading.bytesDone, reading.totals->bytes)) + "%)";
}

// Bytes per second over the whole run so far; nothing before any time has passed.
std::optional<double> rateOf(const MeterReading& reading) {
  const double seconds = std::chrono::duration<double>(reading.elapsed).count();
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(reading.bytesDone) / seconds;
}

std::optional<std::string> timeLeftPart(const MeterReading& reading, std::optional<double> rate) {
  if (!reading.totals || !rate || *rate <= 0) return std::nullopt;
  const std::uint64_t total = reading.totals->bytes;
  // Should more bytes be counted than the total, the plain difference would wrap to a huge number.
  const std::uint64_t left = total > reading.bytesDone ? total - reading.bytesDone : 0;
  // Rounded up, so that 0:00 shows only when nothing is left: 1 byte at 1000 bytes a second gives
  // 0:01.
  const double seconds = std::ceil(static_cast<double>(left) / *rate);
  // Beyond this it says nothing a user could wait for.
  if (seconds >= 100.0 * 3600) return std::nullopt;
  // The bound above also keeps this cast in range when the rate is tiny.
  return formatDuration(std::chrono::seconds(static_cast<std::int64_t>(seconds))) + " left";
}

}  // namespace

std::string formatBytes(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  unsigned shift = 10;
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && (bytes >> shift) >= 1024) {
    shift += 10;
    ++unit;
  }
  // 1536 bytes give shift 10, whole 1 and a remainder of 512, and 5120 >> 10 is 5: "1.5 KiB". 2047
  // bytes give "1.9 KiB", not 2.0.
  const std::uint64_t whole = bytes >> shift;
  // The remainder is below 2^60, so ten times it still fits.
  const std::uint64_t tenths = ((bytes & ((std::uint64_t{1} << shift) - 1)) * 10) >> shift;
  return std::to_string(whole) + "." + std::to_string(tenths) + " " + std::string(kUnits[unit]);
}

std::string formatDuration(std::chrono::seconds duration) {
  // A negative count would become a huge one in the unsigned cast.
  const auto total = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  const std::uint64_t hours = total / 3600;
  const std::uint64_t minutes = total / 60 % 60;
  const std::uint64_t seconds = total % 60;
  const auto twoDigits = [](std::uint64_t n) {
    std::string digits = std::to_string(n);
    if (n < 10) digits.insert(digits.begin(), '0');
    return digits;
  };
  if (hours == 0) return std::to_string(minutes) + ":" + twoDigits(seconds);
  return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

unsigned percentOf(std::uint64_t done, std::uint64_t total) {
  // This also catches a total of 0 before any division by it.
  if (done >= total) return 100;
  // done < total here, so the quotient is below 100 either way.
  if (total <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return static_cast<unsigned>(done * 100 / total);
  }
  // Here done * 100 could overflow, so total is divided instead. The added 1 makes the divisor
  // just over a hundredth of total, which keeps the result under 100.
  return static_cast<unsigned>(done / (total / 100 + 1));
}

std::string formatMeterLine(const MeterReading& reading, std::size_t width) {
  std::vector<std::string> parts{filesPart(reading), bytesPart(reading)};
  const std::optional<double> rate = rateOf(reading);
  if (rate) parts.push_back(formatBytes(static_cast<std::uint64_t>(*rate)) + "/s");
  if (auto left = timeLeftPart(reading, rate)) parts.push_back(*left);
  if (reading.filePercent) {
    parts.push_back("current file " + std::to_string(*reading.filePercent) + "%");
  }

  std::string line = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // The 2 is for the separator: a line of 10 bytes and a part of 24 need a width of 36. Stopping
    // at the first part that does not fit, even if a later one would, makes the order of parts
    // their priority.
    if (line.size() + 2 + parts[i].size() > width) break;
    line += ", " + parts[i];
  }
  if (line.size() > width) line.resize(width);
  return line;
}

// Members are initialised in the order the class declares them, and that order matters: origin_
// calls now_, and nextRedraw_ is reckoned from origin_. Nothing is drawn in the first 100 ms.
ProgressMeter::ProgressMeter(MeterOutput& output, const MeterSettings& settings, Now now)
    : output_(output),
      settings_(settings),
      now_(std::move(now)),
      origin_(now_()),
      slots_(new Slot[settings.slots]),
      nextRedraw_((origin_ + kRedrawInterval).time_since_epoch().count()) {}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::fileStarted(std::size_t slot, std::uint64_t size) {
  const MeterClock::time_point now = now_();
  Slot& s = slots_[slot];
  s.size.store(size, std::memory_order_relaxed);
  s.done.store(0, std::memory_order_relaxed);
  s.started.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  // Stored last, with release: a drawing thread that sees this true through its acquire load also
  // sees the values stored above, not those of the slot's previous file.
  s.active.store(true, std::memory_order_release);
  redrawIfDue(now);
}

void ProgressMeter::bytesDone(std::size_t slot, std::uint64_t count) {
  slots_[slot].done.fetch_add(count, std::memory_order_relaxed);
  bytesDone_.fetch_add(count, std::memory_order_relaxed);
  redrawIfDue(now_());
}

void ProgressMeter::fileFinished(std::size_t slot) {
  // Counted before the call below, which may redraw, so that the line includes this file.
  filesDone_.fetch_add(1, std::memory_order_relaxed);
  pieceFinished(slot);
}

void ProgressMeter::pieceFinished(std::size_t slot) {
  slots_[slot].active.store(false, std::memory_order_release);
  redrawIfDue(now_());
}

ScreenHold ProgressMeter::clearForLine() {
  if (!settings_.sharesScreen) return {};
  return clearForMessage();
}

// The lock taken here is given back by the hold, as it ends.
ScreenHold ProgressMeter::clearForMessage() NO_THREAD_SAFETY_ANALYSIS {
  // Waits for a redraw under way to end. While the hold lives, other threads fail to get the lock
  // in redrawIfDue and work on without drawing; its owner must let it go before calling this or
  // finish again.
  screen_.lock();
  clear();
  return ScreenHold(screen_);
}

void ProgressMeter::finish() {
  const platform::MutexLock hold(screen_);
  clear();
  // Set under the lock, so a thread that gets the lock later sees it and cannot bring the meter
  // back.
  finished_ = true;
}

void ProgressMeter::redrawIfDue(MeterClock::time_point now) {
  const MeterClock::rep ticks = now.time_since_epoch().count();
  if (ticks < nextRedraw_.load(std::memory_order_relaxed)) return;
  // A thread that finds another one drawing, or a line being printed, goes
  // on with its work; the next call draws.
  if (!screen_.try_lock()) return;
  const platform::MutexLock hold(screen_, std::adopt_lock);
  // Checked again under the lock: between the first check and try_lock another thread may have
  // drawn, or finish may have run.
  if (finished_ || ticks < nextRedraw_.load(std::memory_order_relaxed)) return;
  // Reckoned from now, not from the missed time: a redraw due at 100 ms but made at 250 ms puts
  // the next at 350 ms.
  nextRedraw_.store((now + kRedrawInterval).time_since_epoch().count(), std::memory_order_relaxed);
  const std::size_t columns = output_.columns();
  // The last column is left free: a terminal may wrap once it is written.
  draw(formatMeterLine(readingAt(now), (columns > 0 ? columns : kDefaultColumns) - 1));
}

MeterReading ProgressMeter::readingAt(MeterClock::time_point now) const {
  MeterReading reading{filesDone_.load(std::memory_order_relaxed),
                       bytesDone_.load(std::memory_order_relaxed), now - origin_, settings_.totals,
                       std::nullopt};
  // Of the files under way, the one that has taken longest.
  const MeterClock::rep latestStart = (now - kMoment).time_since_epoch().count();
  std::optional<MeterClock::rep> earliest;
  for (std::size_t i = 0; i < settings_.slots; ++i) {
    const Slot& s = slots_[i];
    if (!s.active.load(std::memory_order_acquire)) continue;
    const MeterClock::rep started = s.started.load(std::memory_order_relaxed);
    // With now at 5 s, starts at 4.5 s, 2 s and 3 s leave the one at 2 s: the first is under a
    // second old, the last is later than the earliest found.
    if (started > latestStart || (earliest && started >= *earliest)) continue;
    earliest = started;
    reading.filePercent =
        percentOf(s.done.load(std::memory_order_relaxed), s.size.load(std::memory_order_relaxed));
  }
  return reading;
}

void ProgressMeter::draw(const std::string& line) {
  if (line == shown_) return;
  std::string bytes = "\r" + line;
  if (settings_.eraseSequence) {
    bytes += kEraseToEnd;
  } else if (shown_.size() > line.size()) {
    // Going from 12 characters to 9 takes 3 blanks to cover the old tail.
    bytes.append(shown_.size() - line.size(), ' ');
  }
  output_.write(bytes);
  shown_ = line;
}

void ProgressMeter::clear() {
  if (shown_.empty()) return;
  std::string bytes = "\r";
  if (settings_.eraseSequence) {
    bytes += kEraseToEnd;
  } else {
    bytes.append(shown_.size(), ' ');
    // Brings the cursor back from behind the blanks, so that the next line printed starts at the
    // left edge.
    bytes += '\r';
  }
  output_.write(bytes);
  shown_.clear();
}

}  // namespace vadero::terminal
