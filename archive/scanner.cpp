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

constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

// One directory on the path from the top down to where the walk is.
struct Level {
  std::string name;  // how it was entered from its parent
  FileId id;
  platform::Listing listing;
  std::size_t next = 0;            // the next entry of the listing to visit
  std::uint32_t count = 0;         // records made for its direct children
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

std::string withReason(std::string text, SysError error) {
  return text + ": " + error.text() + ".";
}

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
  Walk(const ScanOptions& options, PendingEntries& entries, ScanReport& report,
       const Packing* packing)
      : options_(options), entries_(entries), report_(report), packing_(packing) {}

  ScanResult run();

 private:
  bool startAtTop();
  void visit(platform::ListedEntry entry);
  void visitDirectory(const std::string& name, bool viaLink);
  bool skipsEntered(const std::string& name, const FileId& id, bool viaLink);
  void visitFile(const std::string& name, std::optional<FileInfo> info);
  void pack(const std::string& name, const FileInfo& info, InputFile& input);
  void reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error);
  void fail(std::string text, SysError error);
  void stopOutOfResources(std::string line);
  std::size_t queueRecord(const std::string& name, bool isDirectory, std::uint64_t size);
  void pushLevel(Level level);
  void finishLevel();
  void anchorCurrentLevel();
  void thinAnchors();
  bool returnToParent();
  bool upToParent();
  bool walkDownToParent();
  bool isOwnFile(const FileId& id) const;

  const ScanOptions& options_;
  PendingEntries& entries_;
  ScanReport& report_;
  const Packing* packing_;
  std::deque<Level> levels_;
  FileIdSet onPath_;                   // the identities of levels_
  FileIdSet enteredThroughLink_;       // every directory entered through a link so far
  std::vector<std::size_t> anchored_;  // the levels that hold an anchor, top first
  std::size_t anchorBudget_ = 2;
  std::size_t anchorSpacing_ = 1;  // only levels at multiples of it take an anchor
  std::uint32_t rootCount_ = 0;
  ScanResult::Stop stop_ = ScanResult::Completed;
  std::string failure_;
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
  return ScanResult{stop_, rootCount_, std::move(failure_)};
}

bool Walk::startAtTop() {
  auto id = platform::workingDirectoryId();
  auto anchor = platform::DirectoryAnchor::ofWorkingDirectory();
  auto listing = platform::listWorkingDirectory();
  for (SysError error : {id.error(), anchor.error(), listing.error()}) {
    if (error.code != 0) {
      fail("Error: Cannot read directory " + options_.targetDirectory, error);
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
    default: return report_.warning("Warning: Skipped " + name + ": not a regular file.");
  }
}

void Walk::visitDirectory(const std::string& name, bool viaLink) {
  if (!nameFitsRecord(name)) {
    report_.directoryFound(name);
    return report_.error("Error: Name too long for the archive: " + name + ".");
  }
  if (viaLink) anchorCurrentLevel();
  // Entered before its line is printed, so that a directory to skip is known
  // by the identity of what was entered, and skipped without a line.
  auto entered = platform::enterDirectory(name, viaLink);
  if (entered && skipsEntered(name, entered.value(), viaLink)) return;
  report_.directoryFound(name);
  const std::size_t record = queueRecord(name, true, 0);
  if (!entered) return fail("Error: Cannot read directory " + name, entered.error());
  auto listing = platform::listWorkingDirectory();
  if (!listing) {
    fail("Error: Cannot read directory " + name, listing.error());
    if (stop_ != ScanResult::Completed) return;
    pushLevel(Level{name, entered.value(), {}, 0, 0, record, viaLink});
    return finishLevel();
  }
  pushLevel(Level{name, entered.value(), std::move(listing.value()), 0, 0, record, viaLink});
}

// A link back onto the path would never end, and a directory entered once
// through a link is not entered again through another, so that links cannot
// multiply the work. A directory met under its own name is always packed.
bool Walk::skipsEntered(const std::string& name, const FileId& id, bool viaLink) {
  const char* reason = nullptr;
  if (onPath_.contains(id)) {
    reason = "link cycle";
  } else if (viaLink && !enteredThroughLink_.insert(id).second) {
    reason = "directory already packed";
  } else {
    return false;
  }
  if (returnToParent()) report_.warning("Warning: Skipped " + name + ": " + reason + ".");
  return true;
}

void Walk::visitFile(const std::string& name, std::optional<FileInfo> info) {
  std::optional<InputFile> input;
  if (packing_) {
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
      return fail("Error: Cannot read file " + name, outcome.readError);
    case CompressOutcome::ZlibFailed: {
      std::string line = "Error: zlib returned code " + std::to_string(outcome.zlibCode) + ".";
      // Without memory for zlib no later file could be packed either.
      if (outcome.zlibCode == Z_MEM_ERROR) return stopOutOfResources(std::move(line));
      return report_.error(line);
    }
    default: stop_ = ScanResult::ArchiveFailed;
  }
}

void Walk::reportUnreadable(const std::string& name, std::optional<FileInfo> info, SysError error) {
  if (!info) {
    if (auto found = platform::lookUp(name)) info = found.value();
  }
  report_.fileFound(name, info ? info->size : 0);
  fail("Error: Cannot read file " + name, error);
}

// The entry is left out, as unreadable. A shortage of the process's own
// (descriptors, memory) is no fault of the entry and would leave out one
// entry after another: it stops the run instead, so that an archive short of
// them never replaces a good one.
void Walk::fail(std::string text, SysError error) {
  std::string line = withReason(std::move(text), error);
  if (error.outOfResources()) return stopOutOfResources(std::move(line));
  report_.error(line);
}

void Walk::stopOutOfResources(std::string line) {
  stop_ = ScanResult::OutOfResources;
  failure_ = std::move(line);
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

void Walk::pushLevel(Level level) {
  onPath_.insert(level.id);
  levels_.push_back(std::move(level));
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
