/*
 * Tests the meter in two layers. Plain functions turn byte counts, durations, shares and whole
 * readings into text, and tables pin down their cutting and rounding. The meter itself is fed file
 * and byte counts by slot, reads the time from a clock moved by hand, and writes to an output that
 * only records. A test sets the time, feeds the meter and compares what was written since it last
 * looked. The time has to be set before the call it is meant for, because the feeding calls are
 * what make the meter draw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "terminal/progress_meter.hpp"

namespace vadero::terminal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

TEST(MeterFormatTest, BytesInBinaryUnitsCutToOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* shown;
  };
  // GiB / 10 is cut to a whole number, so the 1 added lifts that row just over a tenth; without it
  // the result would be 5.0. The largest count is one byte short of 16 EiB and so shows 15.9.
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {KiB, "1.0 KiB"},
      {KiB + KiB / 2, "1.5 KiB"},
      {MiB - 1, "1023.9 KiB"},  // cut, never rounded up to "1024.0"
      {MiB, "1.0 MiB"},
      {5 * GiB + GiB / 10 + 1, "5.1 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "15.9 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.shown) << c.bytes;
}

TEST(MeterFormatTest, DurationsInMinutesAndHours) {
  struct Case {
    std::int64_t seconds;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {0, "0:00"},       {7, "0:07"},       {60, "1:00"},          {754, "12:34"}, {3599, "59:59"},
      {3600, "1:00:00"}, {3723, "1:02:03"}, {360000, "100:00:00"}, {-5, "0:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(seconds(c.seconds)), c.shown) << c.seconds;
}

TEST(MeterFormatTest, PercentIsCutAndReachesHundredOnlyWhenDone) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    unsigned percent;
  };
  // Multiplying most - 1 by 100 would overflow 64 bits, so these rows rule out a plain done * 100
  // / total. More done than the total stays at 100, and 0 of 0 is 100 as well, with no division by
  // zero.
  const std::vector<Case> cases = {
      {0, 10, 0},    {5, 10, 50}, {999, 1000, 99},      {10, 10, 100},
      {11, 10, 100}, {0, 0, 100}, {most - 1, most, 99}, {most / 2, most, 49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentOf(c.done, c.total), c.percent) << c.done << " of " << c.total;
  }
}

TEST(MeterFormatTest, LineShowsWhatIsKnownAndFitsTheWidth) {
  const MeterTotals totals{40, 4 * GiB};
  struct Case {
    MeterReading reading;
    std::size_t width;
    const char* line;
  };
  // Time left is rounded up: 1 byte at 68.2 MiB/s still gives 0:01, and the row with 0:00 has
  // nothing left. 3 GiB left at 512 MiB/s gives 0:06. The line cut to width 50 is 49 characters
  // long; the next part, ", 0:06 left", would need 11 more.
  const std::vector<Case> cases = {
      // Before any time has passed there is no rate.
      {{0, 0, {}, {}, {}}, 79, "0 files, 0 B"},
      {{1, 3 * MiB / 2, seconds(2), {}, {}}, 79, "1 file, 1.5 MiB, 768.0 KiB/s"},
      {{2, 10 * MiB, seconds(1), {}, 42}, 79, "2 files, 10.0 MiB, 10.0 MiB/s, current file 42%"},
      // Known totals add the share of all bytes and the time left at the rate so far.
      {{3, GiB, seconds(2), totals, {}},
       79,
       "3/40 files, 1.0 GiB of 4.0 GiB (25%), 512.0 MiB/s, 0:06 left"},
      {{39, 4 * GiB - 1, seconds(60), totals, 99},
       200,
       "39/40 files, 3.9 GiB of 4.0 GiB (99%), 68.2 MiB/s, 0:01 left, current file 99%"},
      {{40, 4 * GiB, seconds(64), totals, {}},
       79,
       "40/40 files, 4.0 GiB of 4.0 GiB (100%), 64.0 MiB/s, 0:00 left"},
      // Nothing done yet: no time left can be told.
      {{0, 0, seconds(1), totals, {}}, 79, "0/40 files, 0 B of 4.0 GiB (0%), 0 B/s"},
      // Too narrow: whole parts are left off from the end, and the first is cut last.
      {{3, GiB, seconds(2), totals, 42}, 50, "3/40 files, 1.0 GiB of 4.0 GiB (25%), 512.0 MiB/s"},
      {{3, GiB, seconds(2), totals, 42}, 20, "3/40 files"},
      {{3, GiB, seconds(2), totals, 42}, 5, "3/40 "},
  };
  for (const Case& c : cases) EXPECT_EQ(formatMeterLine(c.reading, c.width), c.line);
}

// Records what the meter writes, as a terminal would receive it.
class RecordingOutput final : public MeterOutput {
 public:
  // Has no lock of its own, so with several threads feeding it relies on the meter to write from
  // one at a time.
  void write(std::string_view bytes) override { written += bytes; }
  std::size_t columns() override { return columnCount; }

  std::string written;
  std::size_t columnCount = 80;
};

// A meter on a recording output with a clock the test moves by hand.
class ProgressMeterTest : public testing::Test {
 protected:
  // Tests call this while ticks_ is still 0, so the times given to at() are also the elapsed times
  // that the rates divide by. The meter writes to output_ even as it is destroyed; tests hold it
  // in a local, which goes before the fixture's members do.
  std::unique_ptr<ProgressMeter> makeMeter(MeterSettings settings = {}) {
    return std::make_unique<ProgressMeter>(output_, settings, [this] {
      return MeterClock::time_point(MeterClock::duration(ticks_.load()));
    });
  }
  void at(MeterClock::duration sinceStart) { ticks_.store(sinceStart.count()); }
  // What was written since the last call.
  std::string taken() { return std::exchange(output_.written, std::string()); }

  RecordingOutput output_;
  std::atomic<MeterClock::rep> ticks_{0};
};

TEST_F(ProgressMeterTest, RedrawsInPlaceAtMostTenTimesASecond) {
  auto meter = makeMeter();
  meter->fileStarted(0, 4 * MiB);
  at(milliseconds(50));
  meter->bytesDone(0, 256 * KiB);
  EXPECT_EQ(taken(), "") << "nothing is drawn in the first tenth of a second";

  at(milliseconds(100));
  meter->bytesDone(0, 256 * KiB);
  EXPECT_EQ(taken(), "\r0 files, 512.0 KiB, 5.0 MiB/s\x1b[K");
  at(milliseconds(199));
  meter->bytesDone(0, 256 * KiB);
  EXPECT_EQ(taken(), "");
  at(milliseconds(200));
  meter->bytesDone(0, 256 * KiB);
  EXPECT_EQ(taken(), "\r0 files, 1.0 MiB, 5.0 MiB/s\x1b[K");
  at(milliseconds(400));
  // Zero bytes still give the meter a chance to redraw: the rate falls from 5.0 to 2.5 MiB/s
  // through the passing of time alone.
  meter->bytesDone(0, 0);
  EXPECT_EQ(taken(), "\r0 files, 1.0 MiB, 2.5 MiB/s\x1b[K");

  at(milliseconds(500));
  meter->fileFinished(0);
  EXPECT_EQ(taken(), "\r1 file, 1.0 MiB, 2.0 MiB/s\x1b[K");
}

TEST_F(ProgressMeterTest, ShowsThePercentOfTheFileUnderWayLongest) {
  auto meter = makeMeter({.slots = 2});
  meter->fileStarted(0, 1000);
  at(milliseconds(500));
  meter->bytesDone(0, 500);
  EXPECT_EQ(taken(), "\r0 files, 500 B, 1000 B/s\x1b[K") << "no file has taken a moment yet";
  meter->fileStarted(1, 400);
  meter->bytesDone(1, 100);

  at(seconds(1));
  meter->bytesDone(0, 100);
  EXPECT_EQ(taken(), "\r0 files, 700 B, 700 B/s, current file 60%\x1b[K");
  at(seconds(2));
  meter->fileFinished(0);
  EXPECT_EQ(taken(), "\r1 file, 700 B, 350 B/s, current file 25%\x1b[K");
  at(seconds(3));
  meter->fileFinished(1);
  EXPECT_EQ(taken(), "\r2 files, 700 B, 233 B/s\x1b[K");
}

// A piece of a big file is under way as a file is, but only the last one
// done makes a file done.
TEST_F(ProgressMeterTest, APieceDoneIsNoLongerUnderWayNorAFileDone) {
  auto meter = makeMeter({.slots = 2});
  meter->fileStarted(0, 1000);
  meter->bytesDone(0, 200);
  at(milliseconds(500));
  meter->fileStarted(1, 1000);
  EXPECT_EQ(taken(), "\r0 files, 200 B, 400 B/s\x1b[K");
  meter->bytesDone(1, 800);
  at(seconds(1));
  meter->bytesDone(1, 0);
  EXPECT_EQ(taken(), "\r0 files, 1000 B, 1000 B/s, current file 20%\x1b[K");
  at(seconds(2));
  // The finished piece's 20% must give way to slot 1's 80%, while the count of files stays at 0.
  meter->pieceFinished(0);
  EXPECT_EQ(taken(), "\r0 files, 1000 B, 500 B/s, current file 80%\x1b[K");
  at(seconds(3));
  meter->pieceFinished(1);
  EXPECT_EQ(taken(), "\r0 files, 1000 B, 333 B/s\x1b[K");
}

TEST_F(ProgressMeterTest, LineFitsTheTerminalLeavingTheLastColumnFree) {
  // Twelve columns leave 11 for text; "0 files, 5.0 MiB" takes 16, so only the first part stays.
  output_.columnCount = 12;
  auto meter = makeMeter();
  at(seconds(1));
  meter->bytesDone(0, 5 * MiB);
  EXPECT_EQ(taken(), "\r0 files\x1b[K");
  at(milliseconds(1500));
  meter->bytesDone(0, MiB);
  EXPECT_EQ(taken(), "") << "the same line is not written again";

  output_.columnCount = 5;
  at(seconds(2));
  meter->bytesDone(0, 0);
  EXPECT_EQ(taken(), "\r0 fi\x1b[K");

  output_.columnCount = 0;  // unknown: eighty columns
  at(seconds(3));
  meter->bytesDone(0, 0);
  EXPECT_EQ(taken(), "\r0 files, 6.0 MiB, 2.0 MiB/s\x1b[K");
}

TEST_F(ProgressMeterTest, LeavesTheScreenForEachLineAndAtTheEnd) {
  auto meter = makeMeter();
  {
    const auto hold = meter->clearForLine();
    EXPECT_TRUE(hold.owns_lock());
    EXPECT_EQ(taken(), "") << "nothing on the screen yet";
  }
  at(seconds(1));
  meter->bytesDone(0, 1);
  EXPECT_EQ(taken(), "\r0 files, 1 B, 1 B/s\x1b[K");
  {
    const auto hold = meter->clearForLine();
    EXPECT_EQ(taken(), "\r\x1b[K");
    output_.written += "a line\n";  // what the caller prints meanwhile
    at(seconds(2));
    // The lock is held on this same thread, so bytesDone() must skip the redraw instead of
    // waiting, or the test would hang. The byte is counted all the same: the next line says 3 B.
    meter->bytesDone(0, 1);
    EXPECT_EQ(taken(), "a line\n") << "no redraw while a line is printed";
  }
  at(seconds(3));
  meter->bytesDone(0, 1);
  EXPECT_EQ(taken(), "\r0 files, 3 B, 1 B/s\x1b[K");

  meter->finish();
  EXPECT_EQ(taken(), "\r\x1b[K");
  at(seconds(4));
  meter->bytesDone(0, 1);
  meter.reset();
  EXPECT_EQ(taken(), "") << "nothing after the end";
}

TEST_F(ProgressMeterTest, GoingAwayClearsTheScreen) {
  auto meter = makeMeter();
  at(seconds(1));
  meter->bytesDone(0, 1);
  taken();
  meter.reset();
  EXPECT_EQ(taken(), "\r\x1b[K");
}

TEST_F(ProgressMeterTest, StaysForLinesThatGoElsewhere) {
  auto meter = makeMeter({.sharesScreen = false});
  at(seconds(1));
  meter->bytesDone(0, 1);
  taken();
  // With lines going elsewhere there is nothing to clear for them, so the lock comes back unowned
  // and nothing is written.
  EXPECT_FALSE(meter->clearForLine().owns_lock());
  EXPECT_EQ(taken(), "");
  {
    const auto hold = meter->clearForMessage();
    EXPECT_EQ(taken(), "\r\x1b[K") << "a message goes to the meter's own terminal";
  }
  at(seconds(2));
  meter->bytesDone(0, 1);
  EXPECT_EQ(taken(), "\r0 files, 2 B, 1 B/s\x1b[K");
  meter->finish();
  EXPECT_EQ(taken(), "\r\x1b[K");
}

TEST_F(ProgressMeterTest, WithoutTheEraseSequenceBlanksCoverTheOldText) {
  auto meter = makeMeter({.eraseSequence = false});
  at(seconds(1));
  meter->bytesDone(0, 1000);
  EXPECT_EQ(taken(), "\r0 files, 1000 B, 1000 B/s");
  at(seconds(2));
  meter->bytesDone(0, 0);
  EXPECT_EQ(taken(), "\r0 files, 1000 B, 500 B/s ");
  at(seconds(3));
  meter->bytesDone(0, 24);
  EXPECT_EQ(taken(), "\r0 files, 1.0 KiB, 341 B/s");
  {
    const auto hold = meter->clearForLine();
    EXPECT_EQ(taken(), "\r" + std::string(25, ' ') + "\r");
  }
}

TEST_F(ProgressMeterTest, CountsEverythingFedFromSeveralThreads) {
  constexpr std::size_t threads = 4;
  constexpr int chunks = 2000;
  auto meter = makeMeter({.slots = threads});
  std::vector<std::thread> workers;
  for (std::size_t slot = 0; slot < threads; ++slot) {
    workers.emplace_back([&, slot] {
      meter->fileStarted(slot, chunks * KiB);
      for (int i = 0; i < chunks; ++i) {
        // Eight thousand steps of 1 ms move the clock on by 8 seconds, enough for many redraws.
        // The nanosecond count goes straight into ticks_, which holds the clock's own ticks.
        ticks_.fetch_add(std::chrono::nanoseconds(milliseconds(1)).count());
        meter->bytesDone(slot, KiB);
      }
      meter->fileFinished(slot);
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_NE(taken(), "") << "drawn while the threads worked";

  // Well past the workers' 8 seconds, so a redraw is due. 4 * 2000 KiB is 7.8125 MiB, cut to 7.8,
  // and 8000 KiB in 100 s is 80.0 KiB/s. A single lost chunk would show in the rate, as 79.9.
  at(seconds(100));
  meter->bytesDone(0, 0);
  EXPECT_EQ(taken(), "\r4 files, 7.8 MiB, 80.0 KiB/s\x1b[K");
}

}  // namespace
}  // namespace vadero::terminal
