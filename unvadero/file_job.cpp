#include "unvadero/file_job.hpp"

#include <optional>
#include <span>
#include <utility>

#include "terminal/shown_name.hpp"
#include "unvadero/block_progress.hpp"
#include "unvadero/library_archive.hpp"

namespace vadero::unvadero {
namespace {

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

}  // namespace

NameTaken nameTaken(const platform::Directory& parent, const std::string& name) {
  auto kind = parent.typeOf(name);
  if (!kind) return "cannot be written: " + kind.error().text();
  if (kind.value() == platform::EntryType::Directory) {
    return std::string("a directory stands where the file goes");
  }
  return kind.value() != platform::EntryType::Missing;
}

FileJob::FileJob(const Extraction& extraction, std::shared_ptr<const platform::Directory> parent,
                 std::string name, vadero_entry file, std::uint64_t storedSize,
                 SharedPath directory, bool exists)
    : extraction_(extraction),
      parent_(std::move(parent)),
      name_(std::move(name)),
      directory_(std::move(directory)),
      entry_(file),
      storedSize_(storedSize),
      exists_(exists),
      threaded_(extraction.jobs.threaded()) {}

void FileJob::run(FileProgress* progress) {
  if (!threaded_) {
    make(parent_->createFileBeside(name_), exists_, progress);
    return;
  }
  auto unnamed = parent_->createUnnamedFileBeside(name_);
  // A file with a name is made on the calling thread, which removes it on
  // an interrupt.
  if (!unnamed || unnamed.value()) make(std::move(unnamed), exists_, progress);
}

BlockJob::Settled FileJob::settle(bool alone) {
  if (!made_) makeInTurn(exists_);
  if (appeared_ && !mayReplaceWhatAppeared()) {
    return extraction_.replacement.stopped() ? Settled::Stop : Settled::Done;
  }
  if (file_) commitInTurn();
  if (!failure_.empty()) {
    // Files made beside it may have filled the disk.
    if (outOfRoom_ && !alone) return Settled::Again;
    extraction_.report.error(path(), failure_);
    return Settled::Done;
  }
  if (extraction_.verbose) extraction_.report.line(terminal::escapedName(path()));
  return Settled::Done;
}

void FileJob::undo() {
  // Its name was free when it took it, in this run's own directory.
  if (committed_) (void)parent_->removeFile(name_);
  file_.reset();
  made_ = committed_ = appeared_ = outOfRoom_ = false;
  failure_.clear();
}

// Makes the file, fills it and, unless it is to replace one, commits it.
void FileJob::make(platform::Result<std::unique_ptr<platform::NewFile>> file, bool replace,
                   FileProgress* progress) {
  made_ = true;
  if (!file) {
    fail("cannot be written: " + file.error().text(), file.error());
    return;
  }
  if (!fill(*file.value(), progress)) return;  // the new file goes with `file`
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

// Writes the file's contents into `file`; false, with the failure kept, when
// they cannot be had whole or written.
bool FileJob::fill(platform::NewFile& file, FileProgress* progress) {
  FileWrite write{file, {progress, storedSize_, inflatedSize(progress)}, {}};
  const LibraryStatus status(
      vadero_read_file_to(extraction_.archive, entry_, &writeToFile, &write));
  if (!status) return true;
  if (write.failure) {
    fail("cannot be written: " + write.failure->text(), *write.failure);
  } else {
    fail(vadero_status_reason(status.get()), platform::SysError{});
  }
  return false;
}

// The size the block inflates to, for `progress` to be told how far it is
// read; 0 when nothing is told, or the archive does not say.
std::uint64_t FileJob::inflatedSize(FileProgress* progress) const {
  std::uint64_t size = 0;
  if (progress == nullptr) return size;
  const LibraryStatus failed(vadero_file_size(extraction_.archive, entry_, &size));
  return failed ? 0 : size;
}

void FileJob::makeInTurn(bool replace) {
  make(parent_->createFileBeside(name_), replace, extraction_.jobs.ownProgress());
}

void FileJob::fail(std::string reason, platform::SysError error) {
  failure_ = std::move(reason);
  outOfRoom_ = error.outOfRoom();
}

// Whether what took the file's name meanwhile may be replaced; if so the file
// is made again, to replace it.
bool FileJob::mayReplaceWhatAppeared() {
  const NameTaken taken = nameTaken(*parent_, name_);
  if (const auto* why = std::get_if<std::string>(&taken)) {
    extraction_.report.error(path(), *why);
    return false;
  }
  if (std::get<bool>(taken) && !extraction_.replacement.mayReplace(path())) return false;
  makeInTurn(true);
  return true;
}

void FileJob::commitInTurn() {
  auto committed = file_->commit(name_, true);
  file_.reset();
  if (!committed) fail("cannot be written: " + committed.error().text(), committed.error());
}

}  // namespace vadero::unvadero
