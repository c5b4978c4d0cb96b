#include "archive/scanner.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_set>

#include "archive/format.hpp"

namespace vadero {
namespace {

using platform::EntryType;
using platform::FileId;
using platform::FileInfo;
using platform::InputFile;
using platform::SysError;

// One directory on the path from the top down to where the walk is.
struct Level {
  std::string name;  // how it was entered from its parent
  FileId id;
  platform::Listing listing;
  std::size_t next = 0;            // the next entry of the listing to visit
  std::size_t record = kNoRecord;  // its own record; the top has none
  bool viaLink = false;            // entered through a link: its ".." leads elsewhere
  // A way straight back in, for when a child entered through a link is done.
  std::optional<platform::DirectoryAnchor> anchor{};
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

using FileIdSet = std::unordered_set<FileId, FileIdHash>;

// Hands the walk's events straight to the report, for a scan that packs
// nothing.
class ListingSink final : public ScanSink {
 public:
  explicit ListingSink(ScanReport& report) : report_(report) {}
  void report(ScanEvent event) override { report_.report(event); }
  void pack(KeptFile) override {}
  bool mustStop() const override { return report_.lost(); }

 private:
  ScanReport& report_;
};

// The walk keeps an explicit stack of levels instead of recursing, and holds
// no directory open while it descends plainly: only the listing of each level
// stays in memory. It goes back up by "..", checked by identity. Where ".."
// leads elsewhere (a directory entered through a link, or moved meanwhile) it
// goes back through an anchor of the parent, taken before the link was
// entered. Anchors are held within a budget of open files; once it is spent,
// only every second level keeps one, then every fourth, and so on, and a level
// without one is reached by walking down from the nearest anchored level above
// it. So going back costs a bounded number of steps per level, however deep
// the links go.
class Walk {
 public:
  Walk(const ScanOptions& options, PendingTable& table, ScanSink& sink, bool opensFiles)
      : options_(options), table_(table), sink_(sink), opensFiles_(opensFiles) {}

  ScanResult run();

 private:
  bool startAtTop();
  void visit(platform::ListedEntry entry);
  void visitDirectory(const std::string& name, bool viaLink);
  bool skipsEntered(const std::string& name, const FileId& id, bool viaLink);
  void visitFile(const std::string& name, std::optional<FileInfo> info);
  void keep(const std::string& name, const FileInfo& info, InputFile input);
  void reportError(ScanError::Kind kind, const std::string& name, SysError reason = {});
  void reportSkipped(ScanWarning::Kind kind, const std::string& name);
  void reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error);
  std::size_t queueRecord(const std::string& name, bool isDirectory, std::uint64_t size);
  void pushLevel(Level level);
  void finishLevel();
  void anchorCurrentLevel();
  void thinAnchors();
  bool returnToParent();
  bool upToParent();
  bool walkDownToParent();
  bool isPackable(const std::string& name, const FileInfo& info) const;
  bool isOwnFile(const FileId& id) const;

  const ScanOptions& options_;
  PendingTable& table_;
  ScanSink& sink_;
  const bool opensFiles_;
  std::deque<Level> levels_;
  FileIdSet onPath_;                   // the identities of levels_
  FileIdSet enteredThroughLink_;       // every directory entered through a link so far
  std::vector<std::size_t> anchored_;  // the levels that hold an anchor, top first
  std::size_t anchorBudget_ = 2;
  std::size_t anchorSpacing_ = 1;  // only levels at multiples of it take an anchor
  ScanResult::Stop stop_ = ScanResult::Completed;
};

ScanResult Walk::run() {
  if (startAtTop()) {
    while (!levels_.empty() && stop_ == ScanResult::Completed) {
      if (sink_.mustStop()) {
        stop_ = ScanResult::SinkStopped;
        break;
      }
      Level& level = levels_.back();
      if (level.next < level.listing.entries.size()) {
        visit(std::move(level.listing.entries[level.next++]));
      } else {
        finishLevel();
      }
    }
  }
  return ScanResult{stop_};
}

bool Walk::startAtTop() {
  auto id = platform::workingDirectoryId();
  auto anchor = platform::DirectoryAnchor::ofWorkingDirectory();
  auto listing = platform::listWorkingDirectory();
  for (SysError error : {id.error(), anchor.error(), listing.error()}) {
    if (error.code != 0) {
      reportError(ScanError::CannotReadDirectory, options_.targetDirectory, error);
      return false;
    }
  }
  // The top's anchor and at least one more.
  anchorBudget_ = std::max<std::size_t>(platform::anchorBudget(), 2);
  pushLevel(Level{options_.targetDirectory, id.value(), std::move(listing.value())});
  levels_.back().anchor.emplace(std::move(anchor.value()));
  anchored_.push_back(0);
  return true;
}

void Walk::visit(platform::ListedEntry entry) {
  const std::string& name = entry.name;
  if (name == "." || name == "..") return;
  if (levels_.size() == 1 && name == options_.archiveName) return;

  EntryType listed = entry.type;
  if (listed == EntryType::Unknown) {
    auto type = platform::entryTypeOf(name);
    if (!type) return reportUnreadable(name, std::nullopt, type.error());  // gone meanwhile
    listed = type.value();
  }
  std::optional<FileInfo> info;
  EntryType type = listed;
  if (listed == EntryType::Link) {
    auto found = platform::lookUp(name);
    if (!found) return reportUnreadable(name, std::nullopt, found.error());  // dangling, or gone
    info = found.value();
    type = info->type;
  }
  switch (type) {
    case EntryType::Directory:
      if (options_.recurse) visitDirectory(name, listed == EntryType::Link);
      return;
    case EntryType::File: return visitFile(name, info);
    default: return reportSkipped(ScanWarning::NotRegularFile, name);
  }
}

void Walk::visitDirectory(const std::string& name, bool viaLink) {
  if (!nameFitsRecord(name)) {
    sink_.report(EntryFound{name, true, 0});
    return reportError(ScanError::NameTooLong, name);
  }
  if (viaLink) anchorCurrentLevel();
  // Entered before its line is printed, so that a directory to skip is known
  // by the identity of what was entered, and skipped without a line.
  auto entered = platform::enterDirectory(name, viaLink);
  if (entered && skipsEntered(name, entered.value(), viaLink)) return;
  sink_.report(EntryFound{name, true, 0});
  const std::size_t record = queueRecord(name, true, 0);
  if (!entered) return reportError(ScanError::CannotReadDirectory, name, entered.error());
  auto listing = platform::listWorkingDirectory();
  if (!listing) {
    reportError(ScanError::CannotReadDirectory, name, listing.error());
    if (stop_ != ScanResult::Completed) return;
    pushLevel(Level{name, entered.value(), {}, 0, record, viaLink});
    return finishLevel();
  }
  pushLevel(Level{name, entered.value(), std::move(listing.value()), 0, record, viaLink});
}

// A link back onto the path would never end, and a directory entered once
// through a link is not entered again through another, so that links cannot
// multiply the work. A directory met under its own name is always packed.
bool Walk::skipsEntered(const std::string& name, const FileId& id, bool viaLink) {
  ScanWarning::Kind kind;
  if (onPath_.contains(id)) {
    kind = ScanWarning::LinkCycle;
  } else if (viaLink && !enteredThroughLink_.insert(id).second) {
    kind = ScanWarning::AlreadyPacked;
  } else {
    return false;
  }
  if (returnToParent()) reportSkipped(kind, name);
  return true;
}

void Walk::visitFile(const std::string& name, std::optional<FileInfo> info) {
  std::optional<InputFile> input;
  if (opensFiles_) {
    // Known by what was opened, not by what was listed: the name may have
    // changed hands in between.
    auto opened = InputFile::open(name);
    if (!opened) return reportUnreadable(name, info, opened.error());
    info = opened->info;
    if (opened->file) input.emplace(std::move(*opened->file));
  } else if (!info) {
    auto found = platform::lookUp(name);
    if (!found) return reportUnreadable(name, std::nullopt, found.error());
    info = found.value();
  }

  if (info->type == EntryType::Directory) {
    // Listed as a file, so not walked as a directory: left out, and said so.
    return reportUnreadable(name, FileInfo{info->id, EntryType::Directory, 0},
                            SysError::isADirectory());
  }
  if (info->type != EntryType::File) return reportSkipped(ScanWarning::NotRegularFile, name);
  if (input && !isPackable(name, *info)) {
    // A file kept is opened for reading when it is packed. One that is not
    // is opened here all the same: a file that cannot be read is said so
    // before anything else, kept or not.
    if (auto opened = input->openForReading(); !opened) {
      return reportUnreadable(name, info, opened.error());
    }
  }
  if (isOwnFile(info->id)) return;
  sink_.report(EntryFound{name, false, info->size});
  if (!nameFitsRecord(name)) return reportError(ScanError::NameTooLong, name);
  if (info->size > kMaxFileSize) return reportError(ScanError::FileTooLarge, name);
  if (input) return keep(name, *info, std::move(*input));
  queueRecord(name, false, info->size);
}

void Walk::keep(const std::string& name, const FileInfo& info, InputFile input) {
  const std::size_t parent = levels_.back().record;
  const std::size_t record = queueRecord(name, false, info.size);
  sink_.pack(KeptFile{record, parent, std::move(input)});
}

// A shortage of the process's own (descriptors, memory) is no fault of the
// entry and would leave out one entry after another: it stops the run
// instead, so that an archive short of them never replaces a good one.
void Walk::reportError(ScanError::Kind kind, const std::string& name, SysError reason) {
  sink_.report(ScanError{kind, name, reason, 0});
  if (reason.outOfResources()) stop_ = ScanResult::OutOfResources;
}

void Walk::reportSkipped(ScanWarning::Kind kind, const std::string& name) {
  sink_.report(ScanWarning{kind, name});
}

void Walk::reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error) {
  if (!info) {
    if (auto found = platform::lookUp(name)) info = found.value();
  }
  sink_.report(EntryFound{name, false, info ? info->size : 0});
  reportError(ScanError::CannotReadFile, name, error);
}

std::size_t Walk::queueRecord(const std::string& name, bool isDirectory, std::uint64_t size) {
  ++table_.childCountOf(levels_.back().record);
  PendingRecord& entry = table_.records.emplace_back();
  entry.childCount = isDirectory ? 0 : 1;
  entry.listedSize = static_cast<std::uint32_t>(size);  // larger files are refused
  entry.isDirectory = isDirectory;
  entry.name = table_.keepName(name);
  return table_.records.size() - 1;
}

void Walk::pushLevel(Level level) {
  onPath_.insert(level.id);
  levels_.push_back(std::move(level));
}

void Walk::finishLevel() {
  const Level& level = levels_.back();
  if (level.listing.fetchError != 0) {
    sink_.report(
        ScanError{ScanError::ListingBrokeOff, {}, {}, static_cast<long>(level.listing.fetchError)});
  }
  if (level.anchor) anchored_.pop_back();
  onPath_.erase(level.id);
  levels_.pop_back();
  if (!levels_.empty()) returnToParent();
}

// Before a child is entered through a link. Failing to take one costs only
// time: the walk then comes back down from an anchor further up.
void Walk::anchorCurrentLevel() {
  const std::size_t index = levels_.size() - 1;
  if (levels_.back().anchor) return;
  while (anchored_.size() >= anchorBudget_) thinAnchors();
  if (index % anchorSpacing_ != 0) return;
  if (auto anchor = platform::DirectoryAnchor::ofWorkingDirectory()) {
    levels_.back().anchor.emplace(std::move(anchor.value()));
    anchored_.push_back(index);
  }
}

// Lets go of the anchors off the spacing, those taken on a walk down; when
// there are none, doubles the spacing first. The top, at 0, is on every one.
void Walk::thinAnchors() {
  const auto offSpacing = [this](std::size_t index) { return index % anchorSpacing_ != 0; };
  if (std::none_of(anchored_.begin(), anchored_.end(), offSpacing)) anchorSpacing_ *= 2;
  std::erase_if(anchored_, [&](std::size_t index) {
    if (!offSpacing(index)) return false;
    levels_[index].anchor.reset();
    return true;
  });
}

bool Walk::returnToParent() {
  if (upToParent() || walkDownToParent()) return true;
  stop_ = ScanResult::LostParent;
  return false;
}

bool Walk::upToParent() {
  const FileId& parent = levels_.back().id;
  auto up = platform::parentDirectoryId();
  if (!up || up.value() != parent || !platform::changeDirectory("..")) return false;
  auto here = platform::workingDirectoryId();
  return here && here.value() == parent;
}

// From the nearest anchored level at or above the parent, down by name, each
// step checked by identity. The levels passed on the way are the ones the walk
// goes back to next, so those with a child entered through a link take an
// anchor as it goes, as many as the budget has room for, evenly spread: each
// later walk down is then shorter, and the whole way back up stays close to
// linear in the depth.
bool Walk::walkDownToParent() {
  const std::size_t start = anchored_.back();
  const std::size_t parent = levels_.size() - 1;
  if (!levels_[start].anchor->enter()) return false;
  auto here = platform::workingDirectoryId();
  if (!here || here.value() != levels_[start].id) return false;
  std::size_t wanted = 0;
  for (std::size_t i = start + 1; i < parent; ++i) wanted += levels_[i + 1].viaLink;
  const std::size_t room = anchorBudget_ - std::min(anchorBudget_, anchored_.size());
  const std::size_t every = room == 0 ? 0 : (wanted + room - 1) / room;
  std::size_t met = 0;
  for (std::size_t i = start + 1; i <= parent; ++i) {
    auto entered = platform::enterDirectory(levels_[i].name, true);
    if (!entered || entered.value() != levels_[i].id) return false;
    if (i == parent || !levels_[i + 1].viaLink || every == 0 || met++ % every != 0) continue;
    if (auto anchor = platform::DirectoryAnchor::ofWorkingDirectory()) {
      levels_[i].anchor.emplace(std::move(anchor.value()));
      anchored_.push_back(i);
    }
  }
  return true;
}

// Whether a regular file found goes into the archive: it is not the archive
// itself and a record can hold it.
bool Walk::isPackable(const std::string& name, const FileInfo& info) const {
  return !isOwnFile(info.id) && nameFitsRecord(name) && info.size <= kMaxFileSize;
}

bool Walk::isOwnFile(const FileId& id) const {
  for (const FileId& own : options_.ownFiles) {
    if (own == id) return true;
  }
  return false;
}

}  // namespace

ScanResult scanDirectory(const ScanOptions& options, PendingTable& table, ScanSink& sink) {
  return Walk(options, table, sink, true).run();
}

ScanResult listDirectory(const ScanOptions& options, PendingTable& table, ScanReport& report) {
  ListingSink sink(report);
  return Walk(options, table, sink, false).run();
}

}  // namespace vadero
