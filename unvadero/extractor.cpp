#include "unvadero/extractor.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/block_jobs.hpp"
#include "archive/directory_paths.hpp"
#include "archive/entry_names.hpp"
#include "archive/held_directories.hpp"
#include "terminal/shown_name.hpp"
#include "unvadero/file_job.hpp"
#include "unvadero/replacement.hpp"
#include "unvadero/selection.hpp"
#include "unvadero/table_walk.hpp"

namespace vadero::unvadero {
namespace {

// Why a file's block is not read at all, from the table alone: it lies
// outside the data region, or over a block an earlier record claimed. Any
// other fault of the block is found as it is read.
std::optional<std::string> blockRefusal(vadero_archive* archive, vadero_entry file) {
  vadero_stream* stream = nullptr;
  const LibraryStatus refused(vadero_stream_open(archive, file, &stream));
  vadero_stream_close(stream);
  const vadero_code code = vadero_status_code(refused.get());
  if (code != VADERO_BLOCK_OUTSIDE && code != VADERO_BLOCK_OVERLAPS) return std::nullopt;
  return vadero_status_reason(refused.get());
}

class Extractor {
 public:
  Extractor(const LibraryArchive& archive, const Command& command,
            std::unique_ptr<platform::Directory> root, std::size_t heldDirectories, Report& report,
            unsigned threads, std::span<FileProgress* const> progress)
      : archive_(archive),
        walk_(archive.get()),
        selection_(command.paths),
        replacement_(command.existing, report),
        heldDirectories_(heldDirectories),
        held_(std::move(root), heldDirectories),
        report_(report),
        extraction_{archive.get(), report, replacement_, jobs_, command.verbose},
        jobs_(threads, progress) {}

  void run() {
    while (!replacement_.stopped() && !jobs_.stopped() && walk_.next()) visit();
    if (!jobs_.finish() || replacement_.stopped()) return;
    archive_.reportTableProblems(report_);
    for (const std::string& path : selection_.unmatched()) {
      report_.error(path, "not in the archive");
    }
  }

 private:
  // What is known of a directory on the current path, below the root.
  struct Level {
    bool madeHere = false;  // by this run: it held nothing of anyone else's
  };

  void visit() {
    paths_.follow(walk_.depth(), walk_.isDirectory(), walk_.path().size());
    if (walk_.insideRefused()) return;
    const std::size_t depth = walk_.depth();
    if (depth > held_.depth()) {  // its directory was lost, and said so
      walk_.skipChildren();
      return;
    }
    closeLevelsFrom(depth);
    const Reach reach = selection_.enter(depth, walk_.name(), walk_.isDirectory());
    if (walk_.refusal()) {
      refuse(*walk_.refusal());
      return;
    }
    if (!reach.brought) {
      walk_.skipChildren();
      return;
    }
    if (auto refusal = localNameRefusal(walk_.name())) {
      refuse("refused: " + *refusal);
      return;
    }
    if (walk_.isDirectory()) {
      extractDirectory();
    } else {
      extractFile();
    }
  }

  // Says, in turn, that `path` was not extracted and why.
  void sayError(std::string path, std::string reason) {
    const std::size_t held = path.size() + reason.size();
    jobs_.then(
        [this, path = std::move(path), reason = std::move(reason)] { report_.error(path, reason); },
        held);
  }

  // Says, in turn, that `path` was extracted.
  void sayExtracted(std::string path) {
    const std::size_t held = path.size();
    jobs_.then([this, path = std::move(path)] { report_.line(terminal::escapedName(path)); }, held);
  }

  // Reports the entry as not extracted; a directory's contents go with it.
  void refuse(std::string reason) {
    sayError(walk_.shownPath(), std::move(reason));
    walk_.skipChildren();
  }

  void extractDirectory() {
    const std::string name(walk_.name());
    const auto parent = parentDirectory();
    if (parent == nullptr) return;
    auto made = parent->makeDirectory(name);
    if (!made) {
      refuse("cannot create the directory: " + made.error().text());
      return;
    }
    auto opened = parent->openChild(name, false);
    if (!opened) {
      refuse(whyNotADirectory(*parent, name, opened.error()));
      return;
    }
    held_.enter(name, std::move(opened.value()));
    levels_.push_back(Level{made.value()});
    ++groups_;
    if (extraction_.verbose) sayExtracted(walk_.shownPath());
  }

  static std::string whyNotADirectory(const platform::Directory& parent, const std::string& name,
                                      platform::SysError error) {
    auto kind = parent.typeOf(name);
    if (kind && kind.value() == platform::EntryType::Link) {
      return "a symbolic link stands where the directory goes";
    }
    if (kind && kind.value() != platform::EntryType::Directory &&
        kind.value() != platform::EntryType::Missing) {
      return "a file stands where the directory goes";
    }
    return "cannot open the directory: " + error.text();
  }

  void extractFile() {
    const vadero_entry file = walk_.entry();
    if (auto refusal = blockRefusal(archive_.get(), file)) {
      sayError(std::string(walk_.path()), std::move(*refusal));
      return;
    }
    std::string name(walk_.name());
    auto parent = parentDirectory();
    if (parent == nullptr) return;
    // In a directory made by this run nothing is looked up first: only a
    // file planted meanwhile could be there, and the commit finds it.
    bool exists = false;
    if (!parentMadeHere()) {
      const NameTaken taken = nameTaken(*parent, name);
      if (const auto* why = std::get_if<std::string>(&taken)) {
        sayError(std::string(walk_.path()), *why);
        return;
      }
      exists = std::get<bool>(taken);
      if (exists && !mayReplaceInTurn()) return;
    }
    const std::uint64_t storedSize = vadero_entry_stored_size(archive_.get(), file);
    const BlockJobs::Cost cost = {
        .size = storedSize,
        .group = groups_,
        .held = name.size() + sizeof(FileJob),
        // A file that replaces one stays open until it is settled, and so
        // does a directory the path may let go meanwhile.
        .descriptors = std::size_t{exists} + (walk_.depth() >= heldDirectories_ / 2 ? 1 : 0)};
    jobs_.add(
        std::make_unique<FileJob>(extraction_, std::move(parent), std::move(name), file, storedSize,
                                  paths_.directoryOf(walk_.path(), walk_.depth()), exists),
        cost);
  }

  bool parentMadeHere() const {
    const std::size_t depth = walk_.depth();
    return depth > 0 && levels_[depth - 1].madeHere;
  }

  // Whether the existing file may be replaced, asked, when it must be, once
  // everything before it is settled.
  bool mayReplaceInTurn() {
    if (replacement_.asks() && !jobs_.finish()) return false;
    return replacement_.mayReplace(walk_.path());
  }

  void closeLevelsFrom(std::size_t depth) {
    held_.leaveTo(depth);
    levels_.resize(held_.depth());
  }

  // The directory that holds the current entry, open; nothing when it cannot
  // be had again (said so, and everything in it is passed over).
  std::shared_ptr<const platform::Directory> parentDirectory() {
    if (auto parent = held_.shareDeepest()) return parent;
    const std::size_t lost = held_.depth();
    sayError(paths_.shownDirectory(walk_.path(), lost),
             "the directory was moved or replaced during the run");
    closeLevelsFrom(lost);
    walk_.skipChildren();
    return nullptr;
  }

  const LibraryArchive& archive_;
  TableWalk walk_;
  DirectoryPaths paths_;
  Selection selection_;
  Replacement replacement_;
  const std::size_t heldDirectories_;  // held_ holds up to as many below the root
  HeldDirectories held_;
  Report& report_;
  std::vector<Level> levels_;             // one for each level of held_
  std::uint64_t groups_ = 0;              // directories entered: their files are dealt out by it
  const FileJob::Extraction extraction_;  // what its files share
  // Last, so that its workers stop before what its jobs use goes.
  BlockJobs jobs_;
};

}  // namespace

void extractArchive(const LibraryArchive& archive, const Command& command, Report& report,
                    unsigned threads, std::span<FileProgress* const> progress,
                    std::size_t heldDirectories) {
  auto root = platform::openOrCreateDirectory(command.directory);
  if (!root) {
    report.error(command.directory, "cannot create or open the directory: " + root.error().text());
    return;
  }
  extractArchive(archive, command, std::move(root.value()), report, threads, progress,
                 heldDirectories);
}

void extractArchive(const LibraryArchive& archive, const Command& command,
                    std::unique_ptr<platform::Directory> root, Report& report, unsigned threads,
                    std::span<FileProgress* const> progress, std::size_t heldDirectories) {
  Extractor(archive, command, std::move(root), heldDirectories, report, threads, progress).run();
}

}  // namespace vadero::unvadero
