#include "archive/scanner.hpp"

#include <deque>
#include <optional>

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
};

// Hands the walk's events straight to the report, for a scan that packs
// nothing.
class ListingSink final : public ScanSink {
 public:
  explicit ListingSink(ScanReport& report) : report_(report) {}
  void report(ScanEvent event) override { report_.report(event); }
  void pack(KeptFile) override {}
  bool mustStop() const override { return false; }

 private:
  ScanReport& report_;
};

// The walk keeps an explicit stack of levels instead of recursing, and holds
// no directory open while it descends: only the listing of each level stays
// in memory. So neither the stack nor the open files grow with depth, and
// it goes back up by "..", checked by identity, or when ".." leads elsewhere
// (a directory entered through a link, or moved meanwhile) by walking down
// again from the top.
class Walk {
 public:
  Walk(const ScanOptions& options, PendingTable& table, ScanSink& sink, bool opensFiles)
      : options_(options), table_(table), sink_(sink), opensFiles_(opensFiles) {}

  ScanResult run();

 private:
  bool startAtTop();
  void visit(platform::ListedEntry entry);
  void visitDirectory(const std::string& name, bool viaLink);
  void visitFile(const std::string& name, std::optional<FileInfo> info);
  void keep(const std::string& name, const FileInfo& info, InputFile input);
  void reportError(ScanError::Kind kind, const std::string& name, SysError reason = {});
  void reportSkipped(ScanWarning::Kind kind, const std::string& name);
  void reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error);
  std::size_t queueRecord(const std::string& name, bool isDirectory, std::uint64_t size);
  void finishLevel();
  bool returnToParent();
  bool walkDownFromTop();
  bool onPath(const FileId& id) const;
  bool isOwnFile(const FileId& id) const;

  const ScanOptions& options_;
  PendingTable& table_;
  ScanSink& sink_;
  const bool opensFiles_;
  std::optional<platform::DirectoryAnchor> top_;
  std::deque<Level> levels_;
  ScanResult::Stop stop_ = ScanResult::Completed;
};

ScanResult Walk::run() {
  if (startAtTop()) {
    while (!levels_.empty() && stop_ == ScanResult::Completed) {
      if (sink_.mustStop()) {
        stop_ = ScanResult::ArchiveFailed;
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
  top_.emplace(std::move(anchor.value()));
  levels_.push_back(Level{options_.targetDirectory, id.value(), std::move(listing.value())});
  return true;
}

void Walk::visit(platform::ListedEntry entry) {
  const std::string& name = entry.name;
  if (name == "." || name == "..") return;
  if (levels_.size() == 1 && name == options_.archiveName) return;

  std::optional<FileInfo> info;
  EntryType type = entry.type;
  if (type == EntryType::Link || type == EntryType::Unknown) {
    auto found = platform::lookUp(name);
    if (!found) return reportUnreadable(name, std::nullopt, found.error());  // dangling, or gone
    info = found.value();
    type = info->type;
  }
  switch (type) {
    case EntryType::Directory:
      if (options_.recurse) visitDirectory(name, entry.type != EntryType::Directory);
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
  // Entered before its line is printed, so that a cycle is known by the
  // identity of what was entered, and skipped without a line.
  auto entered = platform::enterDirectory(name, viaLink);
  if (entered && onPath(entered.value())) {
    if (returnToParent()) reportSkipped(ScanWarning::LinkCycle, name);
    return;
  }
  sink_.report(EntryFound{name, true, 0});
  const std::size_t record = queueRecord(name, true, 0);
  if (!entered) return reportError(ScanError::CannotReadDirectory, name, entered.error());
  auto listing = platform::listWorkingDirectory();
  if (!listing) {
    reportError(ScanError::CannotReadDirectory, name, listing.error());
    levels_.push_back(Level{name, entered.value(), {}, 0, record});
    return finishLevel();
  }
  levels_.push_back(Level{name, entered.value(), std::move(listing.value()), 0, record});
}

void Walk::visitFile(const std::string& name, std::optional<FileInfo> info) {
  std::optional<InputFile> input;
  if (opensFiles_) {
    // Known by what was opened, not by what was listed: the name may have
    // changed hands in between.
    auto opened = InputFile::open(name);
    if (!opened) return reportUnreadable(name, info, opened.error());
    auto openedInfo = opened->info();
    if (!openedInfo) return reportUnreadable(name, info, openedInfo.error());
    info = openedInfo.value();
    input.emplace(std::move(opened.value()));
  } else if (!info) {
    auto found = platform::lookUp(name);
    if (!found) return reportUnreadable(name, std::nullopt, found.error());
    info = found.value();
  }

  if (info->type != EntryType::File) return reportSkipped(ScanWarning::NotRegularFile, name);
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

void Walk::reportError(ScanError::Kind kind, const std::string& name, SysError reason) {
  sink_.report(ScanError{kind, name, reason, 0});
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
  ArchiveEntry& entry = table_.records.emplace_back();
  entry.childCount = isDirectory ? 0 : 1;
  entry.listedSize = size;
  entry.isDirectory = isDirectory;
  entry.name = name;
  return table_.records.size() - 1;
}

void Walk::finishLevel() {
  const Level& level = levels_.back();
  if (level.listing.fetchError != 0) {
    sink_.report(
        ScanError{ScanError::ListingBrokeOff, {}, {}, static_cast<long>(level.listing.fetchError)});
  }
  levels_.pop_back();
  if (!levels_.empty()) returnToParent();
}

bool Walk::returnToParent() {
  const FileId& parent = levels_.back().id;
  auto up = platform::parentDirectoryId();
  if (up && up.value() == parent && platform::changeDirectory("..")) {
    auto here = platform::workingDirectoryId();
    if (here && here.value() == parent) return true;
  }
  if (walkDownFromTop()) return true;
  stop_ = ScanResult::LostParent;
  return false;
}

bool Walk::walkDownFromTop() {
  if (!top_->enter()) return false;
  auto here = platform::workingDirectoryId();
  if (!here || here.value() != levels_.front().id) return false;
  for (std::size_t i = 1; i < levels_.size(); ++i) {
    auto entered = platform::enterDirectory(levels_[i].name, true);
    if (!entered || entered.value() != levels_[i].id) return false;
  }
  return true;
}

bool Walk::onPath(const FileId& id) const {
  for (const Level& level : levels_) {
    if (level.id == id) return true;
  }
  return false;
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
