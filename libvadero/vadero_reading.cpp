// The C interface's reads and its test: each call checks its arguments, and
// nothing thrown inside gets past it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive_checker.hpp"
#include "archive/block_jobs.hpp"
#include "archive/block_stream.hpp"
#include "archive/table_reader.hpp"
#include "libvadero/c_calls.hpp"
#include "libvadero/opened_archive.hpp"
#include "libvadero/status.hpp"
#include "platform/mutex.hpp"
#include "text/counted.hpp"
#include "vadero/vadero.h"

using vadero::library::ArchiveIndex;
using vadero::library::blockProblem;
using vadero::library::entryStatus;
using vadero::library::guarded;
using vadero::library::invalid;
using vadero::library::isFile;
using vadero::library::kReadChecks;
using vadero::library::makeStatus;
using vadero::library::tableProblem;

// Keeps a plain pointer to the archive and reads from its source, so the archive must stay open
// until the stream is closed.
struct vadero_stream {
  vadero_archive* archive;
  vadero_entry file;
  vadero::BlockStream block;
};

namespace {

// The file inflated whole into the sink, by an inflater of the archive's pool.
vadero::BlockOutcome inflateWhole(vadero_archive& archive, vadero_entry file,
                                  vadero::BlockSink* sink) {
  const ArchiveIndex& index = *archive.index;
  std::unique_ptr<vadero::WindowInflater> inflater =
      archive.inflaters.take(index.blockOffset(file));
  // If this throws, the unique_ptr destroys the inflater instead of returning it to the pool, so
  // one left in the middle of a block is not used again.
  const vadero::BlockOutcome outcome =
      inflater->inflate(index.blockOffset(file), index.blockLength(file), sink);
  archive.inflaters.give(std::move(inflater));
  return outcome;
}

// Inflated bytes into the caller's buffer, as far as it goes.
class BufferSink final : public vadero::BlockSink {
 public:
  BufferSink(unsigned char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  vadero::platform::Result<void> accept(std::span<const unsigned char> bytes) override {
    // Written as a subtraction so that it cannot overflow, `used_` never being above `capacity_`.
    // With a capacity of 10 and 8 used, 3 bytes are refused whole; no part of them is copied.
    if (bytes.size() > capacity_ - used_) {
      full_ = true;
      // The error carries no reason of its own and only makes the inflater stop. `full_` tells the
      // caller of inflateWhole why.
      return vadero::platform::SysError{};
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  // Offers the caller's buffer itself, so that the bytes can be written there without a copy. That
  // is done only while it is unused and large enough for the whole size; null sends the bytes
  // through accept() instead.
  unsigned char* room(std::size_t size) override {
    return used_ == 0 && size <= capacity_ ? buffer_ : nullptr;
  }
  // Bytes put straight into room() never pass through accept(), so they are counted here. Without
  // this a later accept() would write over them.
  void took(std::size_t count) override { used_ += count; }
  bool full() const { return full_; }

 private:
  unsigned char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool full_ = false;
};

// Inflated bytes handed to the caller's callback, which may stop the read.
class CallbackSink final : public vadero::BlockSink {
 public:
  CallbackSink(vadero_write_fn* write, void* context) : write_(write), context_(context) {}
  vadero::platform::Result<void> accept(std::span<const unsigned char> bytes) override {
    // Zero from the callback means go on, and any other value stops the read. `stopped_` is what
    // later tells this from a real failure of the block.
    if (write_(context_, bytes.data(), bytes.size()) == 0) return {};
    stopped_ = true;
    return vadero::platform::SysError{};
  }
  bool stopped() const { return stopped_; }

 private:
  vadero_write_fn* write_;
  void* context_;
  bool stopped_ = false;
};

// The test's progress, from whichever thread inflates, told to the caller
// one call at a time.
class TestProgress {
 public:
  TestProgress(vadero_progress_fn* progress, void* context)
      : progress_(progress), context_(context) {}

  // A slow callback holds up every other thread that has something to tell, as they wait for the
  // same mutex.
  void tell(unsigned slot, vadero_progress_event event, std::uint64_t count) EXCLUDES(mutex_) {
    vadero::platform::MutexLock lock(mutex_);
    progress_(context_, slot, event, count);
  }

 private:
  vadero_progress_fn* progress_;
  void* context_;
  vadero::platform::Mutex mutex_;  // held while the caller is told
};

// What one thread tells of its blocks, through its slot.
class ProgressFeed final : public vadero::FileProgress {
 public:
  ProgressFeed(TestProgress& progress, unsigned slot) : progress_(progress), slot_(slot) {}
  void fileStarted(std::uint64_t size) override {
    progress_.tell(slot_, VADERO_BLOCK_STARTED, size);
  }
  void bytesRead(std::uint64_t count) override { progress_.tell(slot_, VADERO_BLOCK_READ, count); }
  void fileFinished() override { progress_.tell(slot_, VADERO_BLOCK_FINISHED, 0); }

 private:
  TestProgress& progress_;
  unsigned slot_;
};

// The test's problems, told to the caller as they come, in table order.
class ProblemFeed final : public vadero::CheckReport {
 public:
  ProblemFeed(vadero_problem_fn* problem, void* context) : problem_(problem), context_(context) {}
  void problem(const vadero::ArchiveProblem& found) override {
    // Without a callback the problems are dropped here, but checkArchive still returns their
    // number, so the verdict stays the same.
    if (problem_ == nullptr) return;
    // The status lives only until the callback returns, so the callback must copy what it wants to
    // keep and must not free it.
    std::unique_ptr<vadero_status> status(vadero::library::problemStatus(found, VADERO_PROBLEM));
    problem_(context_, status.get());
  }

 private:
  vadero_problem_fn* problem_;
  void* context_;
};

// Tells the file records in the table and their blocks' lengths added up,
// as far as the table can be read; nothing when the header leads to none.
void tellTotals(vadero::ByteSource& source, TestProgress& progress) {
  const vadero::OpenedArchive opened = vadero::openArchive(source);
  if (opened.fatal) return;
  vadero::TableReader table(source, opened.header);
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  while (table.next()) {
    const vadero::ArchiveEntry& entry = table.entry();
    if (entry.isDirectory) continue;
    ++files;
    // Adds up to the maximum and stays there instead of wrapping round, since the lengths come
    // from the archive. With the sum 5 short of UINT64_MAX, a block of 9 adds only 5.
    bytes += std::min(entry.blockLength, UINT64_MAX - bytes);
  }
  progress.tell(0, VADERO_TOTAL_FILES, files);
  progress.tell(0, VADERO_TOTAL_BYTES, bytes);
}

// The whole test of an archive's bytes, its header and table read as they
// are checked.
vadero_status* testSource(vadero::ByteSource& source, unsigned threads,
                          vadero_progress_fn* progress, vadero_problem_fn* problem, void* context) {
  // As many as unvadero ever starts: more would only contend for the same blocks.
  threads = std::clamp(threads, 1u, 256u);
  TestProgress shared(progress, context);
  std::vector<ProgressFeed> feeds;
  std::vector<vadero::FileProgress*> observers;
  // With no callback there are no observers, and tellTotals is not called either. This is what
  // keeps TestProgress from ever calling a null pointer.
  if (progress != nullptr) {
    const auto count = static_cast<unsigned>(vadero::observersFor(threads));
    // The reserve is needed for correctness, not only speed: `observers` keeps pointers into
    // `feeds`, and a reallocation while it grows would leave them dangling.
    feeds.reserve(count);
    for (unsigned slot = 0; slot < count; ++slot)
      observers.push_back(&feeds.emplace_back(shared, slot));
    // Told from the calling thread before the check starts, so the totals come ahead of any
    // block's progress. They use slot 0, which a feed uses later as well.
    tellTotals(source, shared);
  }
  ProblemFeed problems(problem, context);
  const std::uint64_t found = vadero::checkArchive(source, problems, threads, observers);
  if (found == 0) return nullptr;
  return makeStatus(VADERO_NOT_SOUND, "",
                    "not sound: " + vadero::counted(found, "problem", "problems") + " found");
}

}  // namespace

extern "C" {

vadero_status* vadero_read_file(vadero_archive* archive, vadero_entry file, void* buffer,
                                size_t capacity, size_t* length) {
  return guarded([&]() -> vadero_status* {
    if (!isFile(archive, file) || length == nullptr) return invalid("no such file");
    if (buffer == nullptr && capacity > 0) return invalid("a null pointer");
    const ArchiveIndex& index = *archive->index;
    // Reading applies kReadChecks, where the size and problem calls apply kListedChecks. `*length`
    // is left untouched when this fails.
    if (vadero_status* problem = tableProblem(index, file, kReadChecks)) return problem;
    BufferSink sink(static_cast<unsigned char*>(buffer), capacity);
    const vadero::BlockOutcome outcome = inflateWhole(*archive, file, &sink);
    *length = outcome.declaredSize;
    // Asked before the block's status, because a full buffer also ends the inflating early and
    // would otherwise be reported as a fault of the block. `*length` then holds the declared size,
    // so the caller can come back with a buffer that fits. It is not the number of bytes written.
    if (sink.full()) {
      return entryStatus(
          VADERO_BUFFER_TOO_SMALL, index.path(file),
          "the file needs " + vadero::counted(outcome.declaredSize, "byte", "bytes"));
    }
    if (outcome.status != vadero::BlockStatus::Sound) return blockProblem(index, file, outcome);
    return nullptr;
  });
}

// Bytes go to the callback while the block is still being inflated. When this returns a failure,
// some may already have been handed over, and only a null status says that the block was sound to
// its end.
vadero_status* vadero_read_file_to(vadero_archive* archive, vadero_entry file,
                                   vadero_write_fn* write, void* context) {
  return guarded([&]() -> vadero_status* {
    if (!isFile(archive, file)) return invalid("no such file");
    if (write == nullptr) return invalid("a null pointer");
    const ArchiveIndex& index = *archive->index;
    if (vadero_status* problem = tableProblem(index, file, kReadChecks)) return problem;
    CallbackSink sink(write, context);
    const vadero::BlockOutcome outcome = inflateWhole(*archive, file, &sink);
    // Comes before the status for the same reason as the full buffer in vadero_read_file: the
    // caller's own stop must not look like a bad block.
    if (sink.stopped())
      return entryStatus(VADERO_STOPPED, index.path(file), "the read was stopped");
    if (outcome.status != vadero::BlockStatus::Sound) return blockProblem(index, file, outcome);
    return nullptr;
  });
}

vadero_status* vadero_stream_open(vadero_archive* archive, vadero_entry file,
                                  vadero_stream** stream) {
  return guarded([&]() -> vadero_status* {
    if (!isFile(archive, file) || stream == nullptr) return invalid("no such file");
    *stream = nullptr;
    const ArchiveIndex& index = *archive->index;
    // On this return the caller's stream is already null, so closing it after a failed open does
    // nothing.
    if (vadero_status* problem = tableProblem(index, file, kReadChecks)) return problem;
    *stream = new vadero_stream{
        archive, file, {archive->source(), index.blockOffset(file), index.blockLength(file)}};
    return nullptr;
  });
}

vadero_status* vadero_stream_read(vadero_stream* stream, void* buffer, size_t capacity,
                                  size_t* length) {
  return guarded([&]() -> vadero_status* {
    // An empty buffer is refused too, so each read that gets past this has room for at least one
    // byte.
    if (stream == nullptr || buffer == nullptr || capacity == 0 || length == nullptr)
      return invalid("a null pointer or an empty buffer");
    *length = stream->block.read(std::span(static_cast<unsigned char*>(buffer), capacity));
    // On failure the length goes back to 0, so whatever this call put into the buffer does not
    // count. Bytes from earlier successful reads have already been given out, and the caller
    // learns only now that the block is bad.
    if (!stream->block.failed()) return nullptr;
    *length = 0;
    return blockProblem(*stream->archive->index, stream->file, stream->block.outcome());
  });
}

void vadero_stream_close(vadero_stream* stream) { delete stream; }

vadero_status* vadero_test(vadero_archive* archive, unsigned threads, vadero_progress_fn* progress,
                           vadero_problem_fn* problem, void* context) {
  return guarded([&]() -> vadero_status* {
    if (archive == nullptr) return invalid("a null pointer");
    // Works from the archive's bytes rather than from its index, so the header and the table are
    // read afresh.
    return testSource(archive->source(), threads, progress, problem, context);
  });
}

vadero_status* vadero_test_path(const char* path, unsigned threads, vadero_progress_fn* progress,
                                vadero_problem_fn* problem, void* context) {
  return guarded([&]() -> vadero_status* {
    if (path == nullptr) return invalid("a null pointer");
    // Lives in this frame, as testSource only borrows it by reference. No vadero_archive is made
    // here, so a file that vadero_open_path would refuse for its header can still be put through
    // the test.
    std::optional<vadero::FileSource> source;
    if (vadero_status* failed =
            vadero::library::readableFile(vadero::platform::ReadOnlyFile::open(path), source))
      return failed;
    return testSource(*source, threads, progress, problem, context);
  });
}

}  // extern "C"
