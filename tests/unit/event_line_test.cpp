/*
 * Checks the text and the failure verdict that lineOf and isFailure give for scan events. One
 * table pairs an event with the line expected at each of three verbosities, and a single test
 * walks it, so a further event needs just another row. System error texts are fetched from
 * strerror at run time, so the expectations follow the platform's wording instead of fixing it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vadero/console_report.hpp"

namespace vadero {
namespace {

// Every event the archive code reports, and the line it prints at each verbosity ("" for
// none), and whether it makes the run fail.
struct EventCase {
  // Printed with a failed expectation: one test loops over all rows, so the row would otherwise be
  // unknown.
  std::string what;
  ScanEvent event;
  // Just one row has text here, the listing that broke off.
  std::string silent;
  std::string normal;
  std::string verbose;
  bool failure;
};

const platform::SysError kDenied{EACCES};
// Copied into a string because strerror may reuse its buffer on a later call.
const std::string kDeniedText = std::strerror(EACCES);

// The last field of a ScanError is a number that two rows print: 5 ends up as "code 5" and -4 as
// "code -4". The other rows leave it 0. The zlib event carries the name "z", yet its expected line
// does not mention it.
std::vector<EventCase> eventCases() {
  return {
      {"directory", EntryFound{"docs", true, 0}, "", "D docs", "DIRECTORY : docs", false},
      {"file", EntryFound{"a.txt", false, 1234}, "", "F a.txt", "FILE : a.txt : (1234 bytes)",
       false},
      {"empty file", EntryFound{"e", false, 0}, "", "F e", "FILE : e : (0 bytes)", false},
      {"link cycle", ScanWarning{ScanWarning::LinkCycle, "loop"}, "",
       "Warning: Skipped loop: link cycle.", "Warning: Skipped loop: link cycle.", false},
      {"directory already packed", ScanWarning{ScanWarning::AlreadyPacked, "again"}, "",
       "Warning: Skipped again: directory already packed.",
       "Warning: Skipped again: directory already packed.", false},
      {"special file", ScanWarning{ScanWarning::NotRegularFile, "fifo"}, "",
       "Warning: Skipped fifo: not a regular file.", "Warning: Skipped fifo: not a regular file.",
       false},
      {"unreadable directory", ScanError{ScanError::CannotReadDirectory, "sub", kDenied, 0}, "",
       "Error: Cannot read directory sub: " + kDeniedText + ".",
       "Error: Cannot read directory sub: " + kDeniedText + ".", true},
      {"unreadable file", ScanError{ScanError::CannotReadFile, "f", kDenied, 0}, "",
       "Error: Cannot read file f: " + kDeniedText + ".",
       "Error: Cannot read file f: " + kDeniedText + ".", true},
      {"long name", ScanError{ScanError::NameTooLong, "n", {}, 0}, "",
       "Error: Name too long for the archive: n.", "Error: Name too long for the archive: n.",
       true},
      {"large file", ScanError{ScanError::FileTooLarge, "big", {}, 0}, "",
       "Error: File too large for the archive: big.", "Error: File too large for the archive: big.",
       true},
      {"changed file", ScanError{ScanError::FileChanged, "log", {}, 0}, "",
       "Error: File changed while being read: log.", "Error: File changed while being read: log.",
       true},
      {"listing broke off", ScanError{ScanError::ListingBrokeOff, "", {}, 5},
       "Error: File system returned code 5.", "Error: File system returned code 5.",
       "Error: File system returned code 5.", true},
      {"zlib", ScanError{ScanError::ZlibFailed, "z", {}, -4}, "", "Error: zlib returned code -4.",
       "Error: zlib returned code -4.", true},
      {"archive failed", ScanStop{ScanStop::ArchiveFailed, "out.pak", kDenied}, "",
       "Error: Cannot write archive out.pak: " + kDeniedText + ".",
       "Error: Cannot write archive out.pak: " + kDeniedText + ".", true},
      {"lost parent", ScanStop{ScanStop::LostParent, "", {}}, "",
       "Error: Cannot return to the parent directory.",
       "Error: Cannot return to the parent directory.", true},
  };
}

TEST(EventLineTest, EachEventPrintsItsLineAtEachVerbosity) {
  for (const EventCase& c : eventCases()) {
    EXPECT_EQ(lineOf(c.event, Verbosity::Silent), c.silent) << c.what;
    EXPECT_EQ(lineOf(c.event, Verbosity::Normal), c.normal) << c.what;
    EXPECT_EQ(lineOf(c.event, Verbosity::Verbose), c.verbose) << c.what;
    // The verdict takes no verbosity: an unreadable file prints nothing under Silent and must
    // still make the run fail.
    EXPECT_EQ(isFailure(c.event), c.failure) << c.what;
  }
}

}  // namespace
}  // namespace vadero
