#include "unvadero/extractor.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/block_jobs.hpp"
#include "archive/byte_source.hpp"
#include "archive/directory_paths.hpp"
#include "archive/entry_names.hpp"
#include "archive/held_directories.hpp"
#include "terminal/shown_name.hpp"
#include "unvadero/selection.hpp"
#include "unvadero/table_walk.hpp"
#include "unvadero/thread_progress.hpp"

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

// A file's block on its way into a new file, as the library inflates it.
struct FileWrite {
  platform::NewFile& file;
  BlockProgress progress;
  std::optional<platform::SysError> failure;  // why the new file could not be written
};

int writeToFile(void* context, const void* bytes, size_t length) {
  FileWrite& write = *static_cast<FileWrite*>(context);
  write.progress.handedOver(length);
  auto written = write.file.write(std::span(static_cast<const unsigned char*>(bytes), length));
  if (written) return 0;
  write.failure = written.error();
  return 1;
}

// What bears a file's name: whether something does, or why the file cannot
// go there (a directory stands there, or the name cannot be looked at).
using NameTaken = std::variant<bool, std::string>;

NameTaken nameTaken(const platform::Directory& parent, const std::string& name) {
  auto kind = parent.typeOf(name);
  if (!kind) return "cannot be written: " + kind.error().text();
  if (kind.value() == platform::EntryType::Directory) {
    return std::string("a directory stands where the file goes");
  }
  return kind.value() != platform::EntryType::Missing;
}

class Extractor {
 public:
  Extractor(const LibraryArchive& archive, const Command& command,
            std::unique_ptr<platform::Directory> root, std::size_t heldDirectories, Report& report,
            unsigned threads, std::span<FileProgress* const> progress)
      : archive_(archive),
        walk_(archive.get()),
        selection_(command.paths),
        existing_(command.existing),
        verbose_(command.verbose),
        heldDirectories_(heldDirectories),
        held_(std::move(root), heldDirectories),
        report_(report),
        progress_(progress),
        jobs_(unread_, threads) {}

  void run() {
    while (!stopped_ && !jobs_.stopped() && walk_.next()) visit();
    if (!jobs_.finish() || stopped_) return;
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

  // One file, made and filled on a worker where it can be made without a
  // name, and put in place there unless it replaces one; what became of it
  // is settled in table order, where whatever must happen on the calling
  // thread happens.
  class FileJob final : public BlockJob {
   public:
    FileJob(Extractor& extractor, std::shared_ptr<const platform::Directory> parent,
            std::string name, vadero_entry file, std::uint64_t storedSize, SharedPath directory,
            bool exists)
        : extractor_(extractor),
          parent_(std::move(parent)),
          name_(std::move(name)),
          directory_(std::move(directory)),
          entry_(file),
          storedSize_(storedSize),
          exists_(exists),
          threaded_(extractor.jobs_.threaded()) {}

    // The inflater is not used: the block is read through the library.
    void run(BlockInflater&) override {
      if (!threaded_) {
        make(parent_->createFileBeside(name_), exists_);
        return;
      }
      auto unnamed = parent_->createUnnamedFileBeside(name_);
      // A file with a name is made on the calling thread, which removes it on
      // an interrupt.
      if (!unnamed || unnamed.value()) make(std::move(unnamed), exists_);
    }

    Settled settle(bool alone) override {
      if (!made_) makeInTurn(exists_);
      if (appeared_ && !mayReplaceWhatAppeared())
        return extractor_.stopped_ ? Settled::Stop : Settled::Done;
      if (file_) commitInTurn();
      if (!failure_.empty()) {
        // Files made beside it may have filled the disk.
        if (outOfRoom_ && !alone) return Settled::Again;
        extractor_.report_.error(path(), failure_);
        return Settled::Done;
      }
      if (extractor_.verbose_) extractor_.report_.line(terminal::escapedName(path()));
      return Settled::Done;
    }

    void undo() override {
      // Its name was free when it took it, in this run's own directory.
      if (committed_) (void)parent_->removeFile(name_);
      file_.reset();
      made_ = committed_ = appeared_ = outOfRoom_ = false;
      failure_.clear();
    }

   private:
    std::string path() const { return directory_.text(name_); }

    // Makes the file, fills it and, unless it is to replace one, commits it.
    void make(platform::Result<std::unique_ptr<platform::NewFile>> file, bool replace) {
      made_ = true;
      if (!file) {
        fail("cannot be written: " + file.error().text(), file.error());
        return;
      }
      if (!fill(*file.value())) return;  // the new file goes with `file`
      file_ = std::move(file.value());
      if (replace) return;  // that takes a hidden name: done in turn
      auto committed = file_->commit(name_, false);
      if (!committed) {
        fail("cannot be written: " + committed.error().text(), committed.error());
      } else if (committed.value()) {
        committed_ = true;
      } else {
        appeared_ = true;  // something took the name meanwhile: settled in turn
      }
      file_.reset();
    }

    // Writes the file's contents into `file`; false, with the failure kept,
    // when they cannot be had whole or written.
    bool fill(platform::NewFile& file) {
      vadero_archive* archive = extractor_.archive_.get();
      FileWrite write{file, {extractor_.progress_.mine(), storedSize_, inflatedSize(archive)}, {}};
      const LibraryStatus status(vadero_read_file_to(archive, entry_, &writeToFile, &write));
      if (!status) return true;
      if (write.failure) {
        fail("cannot be written: " + write.failure->text(), *write.failure);
      } else {
        fail(vadero_status_reason(status.get()), platform::SysError{});
      }
      return false;
    }

    // The size the block inflates to, for a meter to tell how far it is
    // read; 0 when nothing shows it, or the archive does not say.
    std::uint64_t inflatedSize(vadero_archive* archive) const {
      std::uint64_t size = 0;
      if (!extractor_.progress_.observed()) return size;
      const LibraryStatus failed(vadero_file_size(archive, entry_, &size));
      return failed ? 0 : size;
    }

    void makeInTurn(bool replace) { make(parent_->createFileBeside(name_), replace); }

    void fail(std::string reason, platform::SysError error) {
      failure_ = std::move(reason);
      outOfRoom_ = error.outOfRoom();
    }

    // Whether what took the file's name meanwhile may be replaced; if so the
    // file is made again, to replace it.
    bool mayReplaceWhatAppeared() {
      const NameTaken taken = nameTaken(*parent_, name_);
      if (const auto* why = std::get_if<std::string>(&taken)) {
        extractor_.report_.error(path(), *why);
        return false;
      }
      if (std::get<bool>(taken) && !extractor_.mayReplace(path())) return false;
      makeInTurn(true);
      return true;
    }

    void commitInTurn() {
      auto committed = file_->commit(name_, true);
      file_.reset();
      if (!committed) fail("cannot be written: " + committed.error().text(), committed.error());
    }

    Extractor& extractor_;
    std::shared_ptr<const platform::Directory> parent_;
    std::string name_;
    SharedPath directory_;  // the path of the directory it goes in: only a message needs its own
    vadero_entry entry_;
    std::uint64_t storedSize_;  // of its block
    bool exists_;               // something bore the name when the walk looked
    bool threaded_;             // handed over to workers: made without a name, or in turn
    bool made_ = false;         // made, or failed to be
    bool committed_ = false;
    bool appeared_ = false;                    // something took the name while it was made
    std::string failure_;                      // why it was not extracted, when it was not
    bool outOfRoom_ = false;                   // failed for a full disk
    std::unique_ptr<platform::NewFile> file_;  // made, and not yet committed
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
    if (verbose_) sayExtracted(walk_.shownPath());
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
    jobs_.add(std::make_unique<FileJob>(*this, std::move(parent), std::move(name), file, storedSize,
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
    if (existing_ == Existing::Ask && !jobs_.finish()) return false;
    return mayReplace(walk_.path());
  }

  bool mayReplace(std::string_view path) {
    if (existing_ != Existing::Ask) return existing_ == Existing::Replace;
    switch (report_.askToOverwrite(path)) {
      case OverwriteAnswer::Yes: return true;
      case OverwriteAnswer::No: return false;
      case OverwriteAnswer::All: existing_ = Existing::Replace; return true;
      case OverwriteAnswer::Missing: break;
    }
    report_.plainError("No answer; extraction stopped.");
    stopped_ = true;
    return false;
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
  Existing existing_;
  bool verbose_;
  const std::size_t heldDirectories_;  // held_ holds up to as many below the root
  HeldDirectories held_;
  Report& report_;
  std::vector<Level> levels_;  // one for each level of held_
  bool stopped_ = false;
  std::uint64_t groups_ = 0;  // directories entered: their files are dealt out by it
  ThreadProgress progress_;
  // The bytes the job pool's own inflaters are given, none: its jobs read
  // their blocks through the library.
  MemorySource unread_{std::string_view()};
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
