#include "archive/walk.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_set>

#include "archive/format.hpp"
#include "archive/held_directories.hpp"

namespace vadero {
namespace {

using platform::Directory;
using platform::EntryType;
using platform::FileId;
using platform::FileInfo;
using platform::SysError;

// One directory on the path from the top down to where the walk is; its
// handle is held, or opened again, by the walk's HeldDirectories.
struct Level {
  FileId id;
  platform::Listing listing;
  std::size_t next = 0;            // the next entry of the listing to visit
  std::size_t record = kNoRecord;  // its own record; the top has none
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

using FileIdSet = std::unordered_set<FileId, FileIdHash>;

// Hands the walk's events straight to the report, for a scan that packs
// nothing: each file is looked up as it is found.
class ListingSink final : public ScanSink {
 public:
  explicit ListingSink(ScanReport& report) : report_(report) {}
  void report(ScanEvent event) override { report_.report(event); }
  void pack(FoundFile file) override {
    const FileVerdict verdict = examineFile(file, false);
    reportVerdict(file.name, verdict, report_);
    if (isShortage(verdict)) short_ = true;
  }
  bool mustStop() const override { return short_ || report_.lost(); }

 private:
  ScanReport& report_;
  bool short_ = false;  // the process ran short of descriptors or memory
};

// A file left out, unreadable for `error`; its line shows the size it was
// found at, if it can be looked up.
FileVerdict unreadable(const Directory& directory, const std::string& name,
                       std::optional<FileInfo> info, SysError error) {
  if (!info) {
    if (auto found = directory.lookUp(name)) info = found.value();
  }
  return FileVerdict{
      FileVerdict::Refused, info ? info->size : 0, ScanError::CannotReadFile, error, {}};
}

// What keeps a regular file's record out of the archive: its name or its size.
std::optional<ScanError::Kind> recordMisfit(const std::string& name, const FileInfo& info) {
  if (!nameFitsRecord(name)) return ScanError::NameTooLong;
  if (info.size > kMaxFileSize) return ScanError::FileTooLarge;
  return std::nullopt;
}

bool isOwnFile(std::span<const FileId> ownFiles, const FileId& id) {
  return std::find(ownFiles.begin(), ownFiles.end(), id) != ownFiles.end();
}

// The walk keeps an explicit stack of levels instead of recursing, and never
// moves the working directory: each name is looked at relative to the handle
// of its directory. The handles on the path are held within a budget of open
// files by HeldDirectories, which opens a level let go again as ".." of the
// level below it, or by name from the nearest one held above, and checks it by
// identity, so that going back up a path of any depth stays linear in it.
class Walk {
 public:
  Walk(const ScanOptions& options, PendingTable& table, ScanSink& sink)
      : options_(options), table_(table), sink_(sink) {}

  ScanResult run(TopDirectory top);

 private:
  bool startAtTop(TopDirectory top);
  const Directory& here() const { return *here_; }
  void visit(platform::ListedEntry entry);
  void visitDirectory(const std::string& name, bool viaLink);
  bool skipsEntered(const std::string& name, const FileId& id, bool viaLink);
  void visitFile(const std::string& name, std::optional<FileInfo> linked);
  void reportError(ScanError::Kind kind, const std::string& name, SysError reason = {});
  void reportSkipped(ScanWarning::Kind kind, const std::string& name);
  void reportUnreadable(const std::string& name, SysError error);
  std::size_t queueRecord(const std::string& name, bool isDirectory);
  void pushLevel(Level level);
  void finishLevel();

  const ScanOptions& options_;
  PendingTable& table_;
  ScanSink& sink_;
  std::deque<Level> levels_;
  std::optional<HeldDirectories> held_;  // the handles of levels_ below the top
  // The deepest level's handle, shared with the files found in it.
  std::shared_ptr<const Directory> here_;
  FileIdSet onPath_;              // the identities of levels_
  FileIdSet enteredThroughLink_;  // every directory entered through a link so far
  ScanResult::Stop stop_ = ScanResult::Completed;
};

ScanResult Walk::run(TopDirectory top) {
  if (startAtTop(std::move(top))) {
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

bool Walk::startAtTop(TopDirectory top) {
  auto listing = top ? top.value()->list() : platform::Result<platform::Listing>(top.error());
  if (!listing) {
    reportError(ScanError::CannotReadDirectory, options_.targetDirectory, listing.error());
    return false;
  }
  const FileId id = top.value()->id();
  held_.emplace(std::move(top.value()), options_.heldDirectories);
  here_ = held_->shareDeepest();
  pushLevel(Level{id, std::move(listing.value())});
  return true;
}

void Walk::visit(platform::ListedEntry entry) {
  const std::string& name = entry.name;
  if (name == "." || name == "..") return;
  if (levels_.size() == 1 && name == options_.archiveName) return;

  EntryType listed = entry.type;
  if (listed == EntryType::Unknown) {
    auto type = here().typeOf(name);
    if (!type) return reportUnreadable(name, type.error());
    if (type.value() == EntryType::Missing) {  // gone meanwhile
      return reportUnreadable(name, SysError::notFound());
    }
    listed = type.value();
  }
  std::optional<FileInfo> linked;
  EntryType type = listed;
  if (listed == EntryType::Link) {
    auto found = here().lookUp(name);
    if (!found) return reportUnreadable(name, found.error());  // dangling, or gone
    linked = found.value();
    type = linked->type;
  }
  switch (type) {
    case EntryType::Directory:
      if (options_.recurse) visitDirectory(name, listed == EntryType::Link);
      return;
    case EntryType::File: return visitFile(name, linked);
    default: return reportSkipped(ScanWarning::NotRegularFile, name);
  }
}

void Walk::visitDirectory(const std::string& name, bool viaLink) {
  if (!nameFitsRecord(name)) {
    sink_.report(EntryFound{name, true, 0});
    return reportError(ScanError::NameTooLong, name);
  }
  // Opened before its line is printed, so that a directory to skip is known
  // by the identity of what was opened, and skipped without a line.
  auto opened = here().openChild(name, viaLink);
  if (opened && skipsEntered(name, opened.value()->id(), viaLink)) return;
  sink_.report(EntryFound{name, true, 0});
  const std::size_t record = queueRecord(name, true);
  auto listing =
      opened ? opened.value()->list() : platform::Result<platform::Listing>(opened.error());
  if (!listing) return reportError(ScanError::CannotReadDirectory, name, listing.error());
  const FileId id = opened.value()->id();
  held_->enter(name, std::move(opened.value()), viaLink);
  here_ = held_->shareDeepest();
  pushLevel(Level{id, std::move(listing.value()), 0, record});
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
  reportSkipped(kind, name);
  return true;
}

// Looked at by whoever packs it, in table order all the same.
void Walk::visitFile(const std::string& name, std::optional<FileInfo> linked) {
  const std::size_t parent = levels_.back().record;
  const std::size_t record = queueRecord(name, false);
  sink_.pack(FoundFile{here_, name, record, parent, linked, options_.ownFiles});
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

// An entry that cannot be read for `error`: found, at its size where it can
// still be looked up, and reported.
void Walk::reportUnreadable(const std::string& name, SysError error) {
  const auto found = here().lookUp(name);
  sink_.report(EntryFound{name, false, found ? found.value().size : 0});
  reportError(ScanError::CannotReadFile, name, error);
}

std::size_t Walk::queueRecord(const std::string& name, bool isDirectory) {
  ++table_.childCountOf(levels_.back().record);
  PendingRecord& entry = table_.records.emplace_back();
  entry.childCount = isDirectory ? 0 : 1;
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
  onPath_.erase(level.id);
  levels_.pop_back();
  if (levels_.empty()) return;
  held_->leaveTo(levels_.size() - 1);
  here_ = held_->shareDeepest();
  if (here_ == nullptr) stop_ = ScanResult::LostParent;
}

}  // namespace

FileVerdict examineFile(const FoundFile& file, bool opens) {
  const Directory& directory = *file.directory;
  std::optional<FileInfo> info = file.linked;
  platform::OpenedReader input;
  if (opens) {
    // Known by what was opened, not by what was listed: the name may have
    // changed hands in between.
    auto opened = directory.openFile(file.name);
    if (!opened) return unreadable(directory, file.name, info, opened.error());
    info = opened->info;
    input = std::move(opened->file);
  } else if (!info) {
    auto found = directory.lookUp(file.name);
    if (!found) return unreadable(directory, file.name, std::nullopt, found.error());
    info = found.value();
  }

  if (info->type == EntryType::Directory) {
    // Listed as a file, so not walked as a directory: left out, and said so.
    return FileVerdict{
        FileVerdict::Refused, 0, ScanError::CannotReadFile, SysError::isADirectory(), {}};
  }
  if (info->type != EntryType::File) return FileVerdict{FileVerdict::NotRegular};
  // Opened for reading at once, kept or not: a file that cannot be read is
  // said so before anything else, and what only looked at it is let go.
  if (input) {
    if (auto opened = input->openForReading(); !opened) {
      return unreadable(directory, file.name, info, opened.error());
    }
  }
  if (isOwnFile(file.ownFiles, info->id)) return FileVerdict{FileVerdict::Own};
  if (const auto unfit = recordMisfit(file.name, *info)) {
    return FileVerdict{FileVerdict::Refused, info->size, *unfit, {}, {}};
  }
  return FileVerdict{FileVerdict::Kept, info->size, {}, {}, std::move(input)};
}

void reportVerdict(const std::string& name, const FileVerdict& verdict, ScanReport& report) {
  switch (verdict.kind) {
    case FileVerdict::Own: return;
    case FileVerdict::NotRegular:
      return report.report(ScanWarning{ScanWarning::NotRegularFile, name});
    case FileVerdict::Kept: return report.report(EntryFound{name, false, verdict.size});
    case FileVerdict::Refused:
      report.report(EntryFound{name, false, verdict.size});
      return report.report(ScanError{verdict.error, name, verdict.reason, 0});
  }
}

ScanResult scanDirectory(TopDirectory top, const ScanOptions& options, PendingTable& table,
                         ScanSink& sink) {
  return Walk(options, table, sink).run(std::move(top));
}

ScanResult listDirectory(TopDirectory top, const ScanOptions& options, PendingTable& table,
                         ScanReport& report) {
  ListingSink sink(report);
  return Walk(options, table, sink).run(std::move(top));
}

}  // namespace vadero
