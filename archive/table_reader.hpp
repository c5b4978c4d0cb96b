// Reads an archive's header and directory table from any ByteSource, one
// record at a time, and tells which entries may be extracted.
//
// The table is read in pre-order through a small window, never whole: what
// is kept grows only with the records really read (a few bytes per open
// directory and the names already met in it), never with what a count claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"
#include "archive/archive_problem.hpp"
#include "archive/byte_source.hpp"
#include "archive/directory_names.hpp"
#include "archive/format.hpp"

namespace vadero {

// The header, checked against the file's size: the header problem, if any,
// that leaves no table to read.
struct OpenedArchive {
  std::optional<ArchiveProblem> fatal;
  Header header;

  // The header's problem that leaves the table to read: bytes 16 to 19 are
  // not zero.
  std::optional<ArchiveProblem> zeroWordProblem() const;
};
OpenedArchive openArchive(ByteSource& source);

enum class Verdict {
  Sound,          // may be extracted
  Refused,        // its name may not be used, or its directory already holds one like it
  InsideRefused,  // below a refused or skipped directory
};

class TableReader {
 public:
  // Whether the reader itself tells when a directory holds a name twice: a
  // caller that keeps every name anyway may tell it instead, and refuse the
  // entry by skipChildren().
  enum class RepeatedNames { Refused, LeftToCaller };

  // `header` as openArchive gave it, without a fatal problem. Each reader
  // tells names apart under a key of its own.
  TableReader(ByteSource& source, const Header& header,
              RepeatedNames repeated = RepeatedNames::Refused);

  // Moves to the next record in table order; false once the table has ended
  // or cannot be read further (problems() then says why, if it is not sound).
  bool next();

  const ArchiveEntry& entry() const { return entry_; }
  // 0 for an entry directly in the root.
  std::size_t depth() const { return depth_; }
  // The root's child count, once a record has been read.
  std::uint32_t rootCount() const { return frames_.empty() ? 0 : frames_.front().declared; }
  Verdict verdict() const { return verdict_; }
  // Why a Refused entry is refused.
  const std::string& refusal() const { return refusal_; }
  // The entry's names from the root down, joined by '/'. An empty name, which no entry may
  // have, stands there as its place: "(entry N)", the Nth entry of its directory.
  std::string_view path() const { return path_; }
  // The entry's own name as its path ends with it.
  std::string_view pathName() const { return path().substr(path_.size() - lastNameLength_); }

  // The children of the current entry, a directory, come as InsideRefused.
  void skipChildren();

  // Whether the table has shown no problem, once next() has returned false.
  bool sound() const { return problems_.empty() && !endedWithMissingEntries_; }
  // Gives each of the table's problems to `report`, in turn, once next() has
  // returned false. A table that ends inside a deep directory has one for
  // each directory left open, with its path: they are made one at a time,
  // from the path and the open directories, never all held at once.
  void forEachProblem(const std::function<void(const ArchiveProblem&)>& report) const;
  // The problems of the table as a whole alone: why it ended early, or what
  // follows it.
  const std::vector<ArchiveProblem>& archiveProblems() const { return problems_; }
  // Each directory left open at the end, from the innermost out to the root
  // (at depth 0): its depth, the length of its path (the first bytes of
  // path(), which is then the innermost one's), how many of its children
  // are missing, and how many it declared.
  using MissingEntries = std::function<void(std::size_t depth, std::size_t pathLength,
                                            std::uint32_t missing, std::uint32_t declared)>;
  void forEachMissing(const MissingEntries& report) const;
  // The problem of the directory at `path` (ending in '/', empty for the
  // root) missing `missing` of its `declared` children.
  static ArchiveProblem missingEntriesProblem(std::string path, std::uint32_t missing,
                                              std::uint32_t declared);
  // Where the table begins: the end of the data region.
  std::uint64_t tableOffset() const { return tableOffset_; }

 private:
  // Kept small: a table can nest as deep as it has records.
  struct Frame {
    std::uint32_t declared = 0;   // the directory's child count
    std::uint32_t remaining = 0;  // records of it still to come
    std::uint8_t nameLength = 0;  // of the directory's own name as the last in path_
    bool skipped = false;         // its children come as InsideRefused
    bool namesChecked = false;    // it has a directory of its own in names_
  };

  // The bytes from the read position on, at least `count` of them unless the
  // table ends first; nothing on a read error (reported).
  std::optional<std::span<const unsigned char>> window(std::size_t count);
  bool readRootCount();
  void enterEntry(std::uint32_t place);
  void leaveEntry();
  void dropLastName(std::size_t length);
  void openFrame(std::uint32_t childCount, bool skipped);
  void reportMissingEntries(const std::function<void(const ArchiveProblem&)>& report) const;
  void endAfterRoot();
  void judge(Frame& frame);
  void fail(ProblemKind kind, std::string reason);

  ByteSource& source_;
  RepeatedNames repeated_;
  std::uint64_t tableOffset_;
  std::uint64_t position_;  // of the next record
  ReadAhead input_;

  std::deque<Frame> frames_;  // never copied whole as it grows
  DirectoryNames names_;
  bool ended_ = false;
  bool endedWithMissingEntries_ = false;  // with directories still open, frames_ as they were
  ArchiveEntry entry_;
  std::size_t depth_ = 0;
  Verdict verdict_ = Verdict::Sound;
  std::string refusal_;
  std::string path_;
  std::size_t lastNameLength_ = 0;  // of the entry's name as the last in path_
  std::vector<ArchiveProblem> problems_;
};

}  // namespace vadero
