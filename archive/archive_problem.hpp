// Something wrong with an archive, as a reader finds it: what kind of
// problem it is, and its reason in words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vadero {

// What a problem concerns, for whoever acts on it rather than shows it.
enum class ProblemKind : std::uint8_t {
  Entry,          // one entry's name, record or block
  ReadFailed,     // the archive could not be read
  NotAnArchive,   // too short for one, or no magic
  BadHeader,      // the table offset lies inside the header or past the end
  HeaderNotZero,  // bytes 16 to 19 of the header are not zero
  BadTable,       // the table is cut short, has a record of no known type, misses
                  // entries, holds more than can be addressed, or bytes follow it
  Unclaimed,      // bytes of the data region belong to no entry
};

// With an entry, whose path is given ('/'-joined, a directory's ending in
// '/'), or with the archive as a whole.
struct ArchiveProblem {
  std::string path;
  std::string reason;
  bool wholeArchive = false;
  ProblemKind kind = ProblemKind::Entry;
};

inline ArchiveProblem wholeArchiveProblem(ProblemKind kind, std::string reason) {
  return ArchiveProblem{"", std::move(reason), true, kind};
}

}  // namespace vadero
