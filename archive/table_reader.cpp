/*
 * Checks an archive's header against the file's size, then steps through the directory table, one
 * record for each call of next(). A stack of frames counts down the children each open directory
 * still owes, and the path and the sets of names must grow and shrink in step with it. Each step
 * first closes what the previous entry finished, then decodes, places and judges the new one. When
 * the table stops early, the frames and the path stay as they were, and the missing entries are
 * worked out from them.
 */
#include "archive/table_reader.hpp"

#include <algorithm>

#include "archive/entry_names.hpp"
#include "text/counted.hpp"

namespace vadero {
namespace {

// How much of the table is read at a time.
constexpr std::size_t kWindowSize = 64 * 1024;

}  // namespace

OpenedArchive openArchive(ByteSource& source) {
  OpenedArchive opened;
  const std::uint64_t size = source.size();
  unsigned char bytes[kHeaderSize];
  // A file too short for a header is not read at all: it counts as zero bytes read and takes the
  // same branch as a short read.
  auto got =
      size < kHeaderSize ? platform::Result<std::size_t>(std::size_t{0}) : source.readAt(0, bytes);
  if (!got) {
    opened.fatal =
        wholeArchiveProblem(ProblemKind::ReadFailed, "cannot be read: " + got.error().text());
    return opened;
  }
  if (got.value() < kHeaderSize) {
    opened.fatal =
        wholeArchiveProblem(ProblemKind::NotAnArchive,
                            "too short for an archive (" + counted(size, "byte", "bytes") + ")");
    return opened;
  }
  const std::optional<Header> header = decodeHeader(bytes);
  if (!header) {
    opened.fatal = wholeArchiveProblem(ProblemKind::NotAnArchive, "not a RAZOZOZU archive");
    return opened;
  }
  opened.header = *header;
  // An offset equal to the size passes here; with no bytes there for the root count,
  // readRootCount() then reports the table as cut short.
  const std::uint64_t offset = header->directoryOffset;
  if (offset < kHeaderSize) {
    opened.fatal =
        wholeArchiveProblem(ProblemKind::BadHeader, "the table offset " + std::to_string(offset) +
                                                        " lies inside the header");
  } else if (offset > size) {
    opened.fatal =
        wholeArchiveProblem(ProblemKind::BadHeader, "the table offset " + std::to_string(offset) +
                                                        " lies past the end of the file (" +
                                                        counted(size, "byte", "bytes") + ")");
  }
  return opened;
}

std::optional<ArchiveProblem> OpenedArchive::zeroWordProblem() const {
  // With a fatal problem the header may never have been decoded, so its word says nothing.
  if (fatal || header.zeroWord == 0) return std::nullopt;
  return wholeArchiveProblem(ProblemKind::HeaderNotZero,
                             "bytes 16 to 19 of the header are not zero");
}

TableReader::TableReader(ByteSource& source, const Header& header, RepeatedNames repeated)
    : source_(source),
      repeated_(repeated),
      tableOffset_(header.directoryOffset),
      position_(header.directoryOffset),
      input_(source, kWindowSize),
      names_(randomNameKey()) {}

// Leaves position_ alone: callers advance it once they have accepted the bytes, so a failure
// message gives the offset where the bad record starts.
std::optional<std::span<const unsigned char>> TableReader::window(std::size_t count) {
  auto bytes = input_.bytesAt(position_, count);
  if (!bytes) {
    fail(ProblemKind::ReadFailed, "cannot be read: " + bytes.error().text());
    return std::nullopt;
  }
  return bytes.value();
}

bool TableReader::readRootCount() {
  const auto bytes = window(kRootCountSize);
  if (!bytes) return false;
  if (bytes->size() < kRootCountSize) {
    fail(ProblemKind::BadTable, "the table is cut short at offset " + std::to_string(position_));
    return false;
  }
  const std::uint32_t count = readBigEndian32(bytes->data());
  position_ += kRootCountSize;
  // lastNameLength_ is still 0 here, which gives the root's frame an empty name.
  openFrame(count, false);
  return true;
}

// Only a directory of two or more children can hold a name twice.
void TableReader::openFrame(std::uint32_t childCount, bool skipped) {
  const bool namesChecked = repeated_ == RepeatedNames::Refused && !skipped && childCount >= 2;
  if (namesChecked) names_.open();
  // The frame keeps the directory's name length because its first child overwrites
  // lastNameLength_.
  frames_.push_back(Frame{childCount, childCount, static_cast<std::uint8_t>(lastNameLength_),
                          skipped, namesChecked});
}

// Puts the entry just read, the `place`th of its directory, at the end of the path.
void TableReader::enterEntry(std::uint32_t place) {
  if (depth_ > 0) path_ += '/';
  const std::size_t before = path_.size();
  path_ += entry_.name.empty() ? "(entry " + std::to_string(place) + ")" : entry_.name;
  lastNameLength_ = path_.size() - before;
}

// Takes the entry last read off the path, with the directories it ends.
void TableReader::leaveEntry() {
  // A directory's name stays on the path for its children and goes with its frame. Before the
  // first record the path and the length are both empty, so nothing changes.
  if (!entry_.isDirectory) dropLastName(lastNameLength_);
  // One entry can end several directories: after the last file of "a/b/f" the path shrinks to
  // "a/b", then "a", then nothing. The root's frame stays, as rootCount() and next() still read
  // it.
  while (frames_.size() > 1 && frames_.back().remaining == 0) {
    dropLastName(frames_.back().nameLength);
    if (frames_.back().namesChecked) names_.close();
    frames_.pop_back();
  }
}

void TableReader::dropLastName(std::size_t length) {
  path_.resize(path_.size() - length);
  if (!path_.empty()) path_.pop_back();  // the '/' before it
}

bool TableReader::next() {
  if (ended_) return false;
  if (frames_.empty() && !readRootCount()) return false;
  // Must come before decodeRecord() overwrites entry_, whose kind decides what leaves the path.
  leaveEntry();
  if (frames_.back().remaining == 0) {
    endAfterRoot();
    return false;
  }
  const auto bytes = window(kMaxRecordSize);
  if (!bytes) return false;
  // The bytes ran out exactly between two records, so no record is damaged: each directory still
  // owed children is reported instead.
  if (bytes->empty()) {
    ended_ = true;
    endedWithMissingEntries_ = true;
    return false;
  }
  const DecodedRecord record = decodeRecord(*bytes, entry_);
  if (record.status == RecordStatus::Truncated) {
    fail(ProblemKind::BadTable, "the table is cut short at offset " + std::to_string(position_));
    return false;
  }
  if (record.status == RecordStatus::UnknownType) {
    fail(ProblemKind::BadTable, "the record at offset " + std::to_string(position_) +
                                    " has the unknown type " + std::to_string(record.type));
    return false;
  }
  position_ += record.length;

  Frame& parent = frames_.back();
  --parent.remaining;
  depth_ = frames_.size() - 1;
  // The place counts from 1: with 3 declared, the first record leaves 2 remaining, and 3 - 2 = 1.
  enterEntry(parent.declared - parent.remaining);
  judge(parent);
  // Opened only after judge(), which has to look the name up among its siblings, not in the new
  // directory's own set. A verdict other than Sound passes down to the whole subtree this way.
  if (entry_.isDirectory) openFrame(entry_.childCount, verdict_ != Verdict::Sound);
  return true;
}

void TableReader::judge(Frame& parent) {
  refusal_.clear();
  if (parent.skipped) {
    verdict_ = Verdict::InsideRefused;
  } else if (auto refusal = nameRefusal(entry_.name, NameRules::Everywhere)) {
    verdict_ = Verdict::Refused;
    refusal_ = std::move(*refusal);
  } else if (parent.namesChecked && !names_.insert(entry_.name)) {
    // The first holder of a name stays Sound and only later ones are refused.
    verdict_ = Verdict::Refused;
    refusal_ = "its directory already holds an entry of that name";
  } else {
    verdict_ = Verdict::Sound;
  }
}

// Works only until the following next(), while the top frame is still the current directory's own.
void TableReader::skipChildren() {
  if (!entry_.isDirectory || ended_) return;
  Frame& frame = frames_.back();
  frame.skipped = true;
  if (frame.namesChecked) names_.close();
  // Cleared so that leaveEntry() does not close the same set a second time.
  frame.namesChecked = false;
}

void TableReader::forEachProblem(const std::function<void(const ArchiveProblem&)>& report) const {
  for (const ArchiveProblem& problem : problems_) report(problem);
  if (endedWithMissingEntries_) reportMissingEntries(report);
}

void TableReader::forEachMissing(const MissingEntries& report) const {
  if (!endedWithMissingEntries_) return;
  std::size_t pathLength = path_.size();  // the innermost open directory's
  for (std::size_t depth = frames_.size(); depth-- > 0;) {
    const Frame& frame = frames_[depth];
    // An open directory may owe nothing itself, when its last child is the one left unfinished.
    if (frame.remaining != 0) report(depth, pathLength, frame.remaining, frame.declared);
    // For "a/bc" the length goes from 4 to 1 (two letters and the '/'), then to 0, since a
    // top-level name has no '/' before it.
    if (depth > 0) pathLength -= frame.nameLength + (depth > 1 ? 1 : 0);
  }
}

ArchiveProblem TableReader::missingEntriesProblem(std::string path, std::uint32_t missing,
                                                  std::uint32_t declared) {
  const std::string reason =
      "the table ends with " + std::to_string(missing) + " of its " + std::to_string(declared);
  if (path.empty())
    return wholeArchiveProblem(ProblemKind::BadTable, reason + " root entries missing");
  return ArchiveProblem{std::move(path), reason + " entries missing", false, ProblemKind::BadTable};
}

// From the innermost open directory out to the root.
void TableReader::reportMissingEntries(
    const std::function<void(const ArchiveProblem&)>& report) const {
  forEachMissing([&](std::size_t depth, std::size_t pathLength, std::uint32_t missing,
                     std::uint32_t declared) {
    report(missingEntriesProblem(depth == 0 ? "" : path_.substr(0, pathLength) + "/", missing,
                                 declared));
  });
}

void TableReader::endAfterRoot() {
  ended_ = true;
  const std::uint64_t size = source_.size();
  // A table that ends exactly at the end of the file is sound; bytes beyond it are reported after
  // every entry has been given out.
  if (position_ < size) {
    problems_.push_back(wholeArchiveProblem(
        ProblemKind::BadTable, counted(size - position_, "byte", "bytes") + " after the table"));
  }
}

void TableReader::fail(ProblemKind kind, std::string reason) {
  ended_ = true;
  problems_.push_back(wholeArchiveProblem(kind, std::move(reason)));
}

}  // namespace vadero
