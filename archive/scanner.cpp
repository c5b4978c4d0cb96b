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

constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

// One directory on the path from the top down to where the walk is.
struct Level {
  std::string name;  // how it was entered from its parent
  FileId id;
  platform::Listing listing;
  std::size_t next = 0;            // the next entry of the listing to visit
  std::uint32_t count = 0;         // records made for its direct children
  std::size_t record = kNoRecord;  // its own record; the top has none
};

std::string withReason(std::string text, SysError error) {
  return text + ": " + error.text() + ".";
}

// The walk keeps an explicit stack of levels instead of recursing, and holds
// no directory open while it descends: only the listing of each level stays
// in memory. So neither the stack nor the open files grow with depth, and
// it goes back up by "..", checked by identity, or when ".." leads elsewhere
// (a directory entered through a link, or moved meanwhile) by walking down
// again from the top.
class Walk {
 public:
  Walk(const ScanOptions& options, PendingEntries& entries, ScanReport& report,
       const Packing* packing)
      : options_(options), entries_(entries), report_(report), packing_(packing) {}

  ScanResult run();

 private:
  bool startAtTop();
  void visit(platform::ListedEntry entry);
  void visitDirectory(const std::string& name, bool viaLink);
  void visitFile(const std::string& name, std::optional<FileInfo> info);
  void pack(const std::string& name, const FileInfo& info, InputFile& input);
  void reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error);
  std::size_t queueRecord(const std::string& name, bool isDirectory, std::uint64_t size);
  void finishLevel();
  bool returnToParent();
  bool walkDownFromTop();
  bool onPath(const FileId& id) const;
  bool isOwnFile(const FileId& id) const;

  const ScanOptions& options_;
  PendingEntries& entries_;
  ScanReport& report_;
  const Packing* packing_;
  std::optional<platform::DirectoryAnchor> top_;
  std::deque<Level> levels_;
  std::uint32_t rootCount_ = 0;
  ScanResult::Stop stop_ = ScanResult::Completed;
};

ScanResult Walk::run() {
  if (startAtTop()) {
    while (!levels_.empty() && stop_ == ScanResult::Completed) {
      if (report_.lost()) {
        stop_ = ScanResult::ReportLost;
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
  return ScanResult{stop_, rootCount_};
}

bool Walk::startAtTop() {
  auto id = platform::workingDirectoryId();
  auto anchor = platform::DirectoryAnchor::ofWorkingDirectory();
  auto listing = platform::listWorkingDirectory();
  for (SysError error : {id.error(), anchor.error(), listing.error()}) {
    if (error.code != 0) {
      report_.error(withReason("Error: Cannot read directory " + options_.targetDirectory, error));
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
    default: return report_.warning("Warning: Skipped " + name + ": not a regular file.");
  }
}

void Walk::visitDirectory(const std::string& name, bool viaLink) {
  if (!nameFitsRecord(name)) {
    report_.directoryFound(name);
    return report_.error("Error: Name too long for the archive: " + name + ".");
  }
  // Entered before its line is printed, so that a cycle is known by the
  // identity of what was entered, and skipped without a line.
  auto entered = platform::enterDirectory(name, viaLink);
  if (entered && onPath(entered.value())) {
    if (returnToParent()) report_.warning("Warning: Skipped " + name + ": link cycle.");
    return;
  }
  report_.directoryFound(name);
  const std::size_t record = queueRecord(name, true, 0);
  if (!entered) {
    return report_.error(withReason("Error: Cannot read directory " + name, entered.error()));
  }
  auto listing = platform::listWorkingDirectory();
  if (!listing) {
    report_.error(withReason("Error: Cannot read directory " + name, listing.error()));
    levels_.push_back(Level{name, entered.value(), {}, 0, 0, record});
    return finishLevel();
  }
  levels_.push_back(Level{name, entered.value(), std::move(listing.value()), 0, 0, record});
}

void Walk::visitFile(const std::string& name, std::optional<FileInfo> info) {
  std::optional<InputFile> input;
  if (packing_) {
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

  if (info->type != EntryType::File) {
    return report_.warning("Warning: Skipped " + name + ": not a regular file.");
  }
  if (isOwnFile(info->id)) return;
  report_.fileFound(name, info->size);
  if (!nameFitsRecord(name)) {
    return report_.error("Error: Name too long for the archive: " + name + ".");
  }
  if (info->size > kMaxFileSize) {
    return report_.error("Error: File too large for the archive: " + name + ".");
  }
  if (input) return pack(name, *info, *input);
  queueRecord(name, false, info->size);
}

void Walk::pack(const std::string& name, const FileInfo& info, InputFile& input) {
  queueRecord(name, false, info.size);
  const CompressOutcome outcome =
      packing_->compressor.compressEntry(entries_.back(), input, packing_->stream);
  if (outcome.status == CompressOutcome::Packed) return;
  if (outcome.status == CompressOutcome::Changed) {
    return report_.error("Error: File changed while being read: " + name + ".");
  }
  // Left out: the record goes, and the block was never kept.
  entries_.pop_back();
  --levels_.back().count;
  switch (outcome.status) {
    case CompressOutcome::ReadFailed:
      return report_.error(withReason("Error: Cannot read file " + name, outcome.readError));
    case CompressOutcome::ZlibFailed:
      return report_.error("Error: zlib returned code " + std::to_string(outcome.zlibCode) + ".");
    default: stop_ = ScanResult::ArchiveFailed;
  }
}

void Walk::reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error) {
  if (!info) {
    if (auto found = platform::lookUp(name)) info = found.value();
  }
  report_.fileFound(name, info ? info->size : 0);
  report_.error(withReason("Error: Cannot read file " + name, error));
}

std::size_t Walk::queueRecord(const std::string& name, bool isDirectory, std::uint64_t size) {
  ArchiveEntry& entry = entries_.emplace_back();
  entry.childCount = isDirectory ? 0 : 1;
  entry.storedSize = size;
  entry.isDirectory = isDirectory;
  entry.name = name;
  ++levels_.back().count;
  return entries_.size() - 1;
}

void Walk::finishLevel() {
  const Level& level = levels_.back();
  if (level.listing.fetchError != 0) {
    report_.fileSystemError("Error: File system returned code " +
                            std::to_string(level.listing.fetchError) + ".");
  }
  if (level.record == kNoRecord) {
    rootCount_ = level.count;
  } else {
    entries_[level.record].childCount = level.count;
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

ScanResult scanDirectory(const ScanOptions& options, PendingEntries& entries, ScanReport& report,
                         const Packing* packing) {
  return Walk(options, entries, report, packing).run();
}

}  // namespace vadero
