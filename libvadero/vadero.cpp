// The C interface: each call checks its arguments, and nothing thrown inside
// gets past it.
#include "vadero/vadero.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_checker.hpp"
#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/block_jobs.hpp"
#include "archive/block_stream.hpp"
#include "archive/entry_names.hpp"
#include "libvadero/opened_archive.hpp"
#include "libvadero/status.hpp"
#include "platform/mutex.hpp"
#include "text/counted.hpp"

using vadero::library::ArchiveIndex;
using vadero::library::entryStatus;
using vadero::library::makeStatus;
using vadero::library::NameState;

struct vadero_stream {
  vadero_archive* archive;
  vadero_entry file;
  vadero::BlockStream block;
};

namespace {

// Runs the call, turning what it throws into a status.
template <class Call>
vadero_status* guarded(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return vadero::library::outOfMemory();
  } catch (...) {
    try {
      return makeStatus(VADERO_INTERNAL, "", "an unexpected failure inside the library");
    } catch (...) {
      return vadero::library::outOfMemory();
    }
  }
}

vadero_status* invalid(const char* what) { return makeStatus(VADERO_INVALID_ARGUMENT, "", what); }

const ArchiveIndex* indexOf(const vadero_archive* archive) {
  return archive != nullptr ? &*archive->index : nullptr;
}

bool isEntry(const vadero_archive* archive, vadero_entry entry) {
  return archive != nullptr && archive->index->contains(entry);
}

bool isFile(const vadero_archive* archive, vadero_entry entry) {
  return isEntry(archive, entry) && !archive->index->isDirectory(entry);
}

// The entry's path as problems give it, a directory's ending in '/'.
std::string shownPath(const ArchiveIndex& index, vadero_entry entry) {
  return index.path(entry) + (index.isDirectory(entry) ? "/" : "");
}

vadero_status* nameProblem(const ArchiveIndex& index, vadero_entry entry) {
  switch (index.nameState(entry)) {
    case NameState::Sound: return nullptr;
    case NameState::Refused:
      return entryStatus(
          VADERO_REFUSED_NAME, shownPath(index, entry),
          "refused: " +
              vadero::nameRefusal(index.name(entry), vadero::NameRules::Everywhere).value_or(""));
    case NameState::Duplicate:
      return entryStatus(VADERO_DUPLICATE_NAME, shownPath(index, entry),
                         "refused: its directory already holds an entry of that name");
    case NameState::InsideRefused:
      return entryStatus(VADERO_INSIDE_REFUSED, shownPath(index, entry),
                         "it lies inside a refused directory");
  }
  return nullptr;
}

vadero_status* blockProblem(const ArchiveIndex& index, vadero_entry entry,
                            const vadero::BlockOutcome& outcome) {
  return entryStatus(vadero::library::codeOf(outcome.status), index.path(entry),
                     vadero::describeBlock(outcome));
}

vadero_status* blockProblem(const ArchiveIndex& index, vadero_entry entry,
                            vadero::BlockStatus status) {
  vadero::BlockOutcome outcome;
  outcome.status = status;
  return blockProblem(index, entry, outcome);
}

// What the table alone says against reading the entry: its name, then what
// its block shows of the problems in `checked`, in this order.
vadero_status* tableProblem(const ArchiveIndex& index, vadero_entry entry, std::uint8_t checked) {
  if (vadero_status* name = nameProblem(index, entry)) return name;
  const std::uint8_t flags = index.blockFlags(entry) & checked;
  if (flags & vadero::library::kBlockOutside) {
    return blockProblem(index, entry, vadero::BlockStatus::OutsideRegion);
  }
  if (flags & vadero::library::kBlockOverlaps) {
    return blockProblem(index, entry, vadero::BlockStatus::Overlaps);
  }
  if (flags & vadero::library::kBlockShort) {
    return blockProblem(index, entry, vadero::BlockStatus::ShorterThanPrefix);
  }
  return nullptr;
}

constexpr std::uint8_t kListedChecks =
    vadero::library::kBlockOutside | vadero::library::kBlockShort;
constexpr std::uint8_t kReadChecks = kListedChecks | vadero::library::kBlockOverlaps;

vadero_status* open(vadero_archive::Source bytes, unsigned flags, vadero_archive** archive) {
  auto opened = std::make_unique<vadero_archive>(std::move(bytes));
  if (opened->fatal) {
    return vadero::library::problemStatus(*opened->fatal,
                                          vadero::library::codeOf(opened->fatal->kind));
  }
  if (flags & VADERO_OPEN_STRICT) {
    if (vadero_table_problem_count(opened.get()) > 0) return vadero_table_problem(opened.get(), 0);
  }
  *archive = opened.release();
  return nullptr;
}

vadero_status* openFile(
    vadero::platform::Result<std::optional<vadero::platform::ReadOnlyFile>> file, unsigned flags,
    vadero_archive** archive) {
  if (!file) return makeStatus(VADERO_CANNOT_OPEN, "", "cannot be opened: " + file.error().text());
  if (!file.value())
    return makeStatus(VADERO_CANNOT_OPEN, "", "cannot be opened: not a regular file");
  return open(vadero::FileSource(std::move(*file.value())), flags, archive);
}

// The file inflated whole into the sink, by an inflater of the archive's pool.
vadero::BlockOutcome inflateWhole(vadero_archive& archive, vadero_entry file,
                                  vadero::BlockSink* sink) {
  const ArchiveIndex& index = *archive.index;
  std::unique_ptr<vadero::library::WindowInflater> inflater =
      archive.inflaters.take(index.blockOffset(file));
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
    if (bytes.size() > capacity_ - used_) {
      full_ = true;
      return vadero::platform::SysError{};
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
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
  TestProgress(vadero_progress_fn* progress, void* context, std::uint64_t total)
      : progress_(progress), context_(context), total_(total) {}

  void add(std::uint64_t count) EXCLUDES(mutex_) {
    vadero::platform::MutexLock lock(mutex_);
    done_ += count;
    progress_(context_, done_, total_);
  }

 private:
  vadero_progress_fn* progress_;
  void* context_;
  std::uint64_t total_;
  vadero::platform::Mutex mutex_;
  std::uint64_t done_ GUARDED_BY(mutex_) = 0;
};

// One thread's share of the test's progress.
class ProgressFeed final : public vadero::FileProgress {
 public:
  explicit ProgressFeed(TestProgress& progress) : progress_(progress) {}
  void fileStarted(std::uint64_t) override {}
  void bytesRead(std::uint64_t count) override { progress_.add(count); }
  void fileFinished() override {}

 private:
  TestProgress& progress_;
};

// The test's problems, told to the caller as they come, in table order.
class ProblemFeed final : public vadero::CheckReport {
 public:
  ProblemFeed(vadero_problem_fn* problem, void* context) : problem_(problem), context_(context) {}
  void problem(const vadero::ArchiveProblem& found) override {
    if (problem_ == nullptr) return;
    std::unique_ptr<vadero_status> status(vadero::library::problemStatus(found, VADERO_PROBLEM));
    problem_(context_, status.get());
  }

 private:
  vadero_problem_fn* problem_;
  void* context_;
};

}  // namespace

extern "C" {

vadero_code vadero_status_code(const vadero_status* status) {
  return status != nullptr ? status->code : VADERO_OK;
}
const char* vadero_status_message(const vadero_status* status) {
  return status != nullptr ? status->message.c_str() : "";
}
const char* vadero_status_path(const vadero_status* status) {
  return status != nullptr ? status->path.c_str() : "";
}
const char* vadero_status_reason(const vadero_status* status) {
  return status != nullptr ? status->reason.c_str() : "";
}
void vadero_status_free(vadero_status* status) {
  if (!vadero::library::isStatic(status)) delete status;
}

vadero_status* vadero_open_path(const char* path, unsigned flags, vadero_archive** archive) {
  return guarded([&] {
    if (path == nullptr || archive == nullptr) return invalid("a null pointer");
    *archive = nullptr;
    return openFile(vadero::platform::ReadOnlyFile::open(path), flags, archive);
  });
}

#ifdef _WIN32
vadero_status* vadero_open_handle(void* handle, unsigned flags, vadero_archive** archive) {
  return guarded([&] {
    if (archive == nullptr) return invalid("a null pointer");
    *archive = nullptr;
    return openFile(
        vadero::platform::ReadOnlyFile::duplicate(reinterpret_cast<std::intptr_t>(handle)), flags,
        archive);
  });
}
#else
vadero_status* vadero_open_descriptor(int descriptor, unsigned flags, vadero_archive** archive) {
  return guarded([&] {
    if (archive == nullptr) return invalid("a null pointer");
    *archive = nullptr;
    return openFile(vadero::platform::ReadOnlyFile::duplicate(descriptor), flags, archive);
  });
}
#endif

vadero_status* vadero_open_memory(const void* bytes, size_t size, unsigned flags,
                                  vadero_archive** archive) {
  return guarded([&] {
    if ((bytes == nullptr && size > 0) || archive == nullptr) return invalid("a null pointer");
    *archive = nullptr;
    return open(vadero::MemorySource(std::string_view(static_cast<const char*>(bytes), size)),
                flags, archive);
  });
}

void vadero_close(vadero_archive* archive) { delete archive; }

size_t vadero_table_problem_count(const vadero_archive* archive) {
  if (archive == nullptr) return 0;
  return archive->index->problemCount() + (archive->zeroWord ? 1 : 0);
}

vadero_status* vadero_table_problem(const vadero_archive* archive, size_t index) {
  return guarded([&]() -> vadero_status* {
    if (index >= vadero_table_problem_count(archive)) return invalid("no such problem");
    if (archive->zeroWord && index-- == 0) {
      return vadero::library::problemStatus(*archive->zeroWord, VADERO_HEADER_NOT_ZERO);
    }
    const vadero::ArchiveProblem problem = archive->index->problem(index);
    return vadero::library::problemStatus(problem, vadero::library::codeOf(problem.kind));
  });
}

uint32_t vadero_entry_count(const vadero_archive* archive) {
  return archive != nullptr ? archive->index->size() : 0;
}

vadero_entry vadero_first_child(const vadero_archive* archive, vadero_entry directory) {
  if (archive == nullptr) return VADERO_NO_ENTRY;
  if (directory != VADERO_ROOT &&
      !(isEntry(archive, directory) && indexOf(archive)->isDirectory(directory)))
    return VADERO_NO_ENTRY;
  return indexOf(archive)->firstChild(directory);
}

vadero_entry vadero_next_sibling(const vadero_archive* archive, vadero_entry entry) {
  return isEntry(archive, entry) ? indexOf(archive)->nextSibling(entry) : VADERO_NO_ENTRY;
}

vadero_entry vadero_parent(const vadero_archive* archive, vadero_entry entry) {
  return isEntry(archive, entry) ? indexOf(archive)->parent(entry) : VADERO_NO_ENTRY;
}

uint32_t vadero_entry_depth(const vadero_archive* archive, vadero_entry entry) {
  return isEntry(archive, entry) ? indexOf(archive)->depth(entry) : 0;
}

vadero_kind vadero_entry_kind(const vadero_archive* archive, vadero_entry entry) {
  if (!isEntry(archive, entry)) return VADERO_KIND_NONE;
  return indexOf(archive)->isDirectory(entry) ? VADERO_KIND_DIRECTORY : VADERO_KIND_FILE;
}

const char* vadero_entry_name(const vadero_archive* archive, vadero_entry entry, size_t* length) {
  const bool known = isEntry(archive, entry);
  if (length != nullptr) *length = known ? indexOf(archive)->name(entry).size() : 0;
  return known ? indexOf(archive)->nameData(entry) : "";
}

vadero_status* vadero_entry_path(const vadero_archive* archive, vadero_entry entry, char* buffer,
                                 size_t capacity, size_t* length) {
  return guarded([&]() -> vadero_status* {
    if (!isEntry(archive, entry)) return invalid("no such entry");
    if (buffer == nullptr && capacity > 0) return invalid("a null pointer");
    const std::size_t needed = indexOf(archive)->pathLength(entry);
    if (length != nullptr) *length = needed;
    if (capacity <= needed) {
      return makeStatus(VADERO_BUFFER_TOO_SMALL, "",
                        "the path needs " + std::to_string(needed + 1) + " bytes");
    }
    indexOf(archive)->writePath(entry, buffer);
    buffer[needed] = '\0';
    return nullptr;
  });
}

uint64_t vadero_entry_stored_size(const vadero_archive* archive, vadero_entry entry) {
  return isFile(archive, entry) ? indexOf(archive)->blockLength(entry) : 0;
}

vadero_status* vadero_entry_problem(const vadero_archive* archive, vadero_entry entry) {
  return guarded([&]() -> vadero_status* {
    if (!isEntry(archive, entry)) return invalid("no such entry");
    return tableProblem(*indexOf(archive), entry, kListedChecks);
  });
}

vadero_status* vadero_file_size(vadero_archive* archive, vadero_entry file, uint64_t* size) {
  return guarded([&]() -> vadero_status* {
    if (!isFile(archive, file) || size == nullptr) return invalid("no such file");
    const ArchiveIndex& index = *archive->index;
    if (vadero_status* problem = tableProblem(index, file, kListedChecks)) return problem;
    auto prefix = vadero::readSizePrefix(archive->source(), index.blockOffset(file));
    if (!prefix) {
      return makeStatus(VADERO_READ_FAILED, "", "cannot be read: " + prefix.error().text());
    }
    if (!prefix.value()) {
      return blockProblem(index, file, vadero::BlockStatus::PastEndOfFile);
    }
    *size = *prefix.value();
    return nullptr;
  });
}

vadero_status* vadero_lookup(const vadero_archive* archive, const char* path, size_t length,
                             vadero_entry* entry) {
  return guarded([&]() -> vadero_status* {
    if (archive == nullptr || (path == nullptr && length > 0) || entry == nullptr)
      return invalid("a null pointer");
    const std::string_view wanted(path, length);
    const auto found = archive->index->find(wanted);
    if (!found) return makeStatus(VADERO_NOT_FOUND, std::string(wanted), "not in the archive");
    *entry = *found;
    return nullptr;
  });
}

vadero_status* vadero_read_file(vadero_archive* archive, vadero_entry file, void* buffer,
                                size_t capacity, size_t* length) {
  return guarded([&]() -> vadero_status* {
    if (!isFile(archive, file) || length == nullptr) return invalid("no such file");
    if (buffer == nullptr && capacity > 0) return invalid("a null pointer");
    const ArchiveIndex& index = *archive->index;
    if (vadero_status* problem = tableProblem(index, file, kReadChecks)) return problem;
    BufferSink sink(static_cast<unsigned char*>(buffer), capacity);
    const vadero::BlockOutcome outcome = inflateWhole(*archive, file, &sink);
    *length = outcome.declaredSize;
    if (sink.full()) {
      return entryStatus(
          VADERO_BUFFER_TOO_SMALL, index.path(file),
          "the file needs " + vadero::counted(outcome.declaredSize, "byte", "bytes"));
    }
    if (outcome.status != vadero::BlockStatus::Sound) return blockProblem(index, file, outcome);
    return nullptr;
  });
}

vadero_status* vadero_read_file_to(vadero_archive* archive, vadero_entry file,
                                   vadero_write_fn* write, void* context) {
  return guarded([&]() -> vadero_status* {
    if (!isFile(archive, file)) return invalid("no such file");
    if (write == nullptr) return invalid("a null pointer");
    const ArchiveIndex& index = *archive->index;
    if (vadero_status* problem = tableProblem(index, file, kReadChecks)) return problem;
    CallbackSink sink(write, context);
    const vadero::BlockOutcome outcome = inflateWhole(*archive, file, &sink);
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
    if (vadero_status* problem = tableProblem(index, file, kReadChecks)) return problem;
    *stream = new vadero_stream{
        archive, file, {archive->source(), index.blockOffset(file), index.blockLength(file)}};
    return nullptr;
  });
}

vadero_status* vadero_stream_read(vadero_stream* stream, void* buffer, size_t capacity,
                                  size_t* length) {
  return guarded([&]() -> vadero_status* {
    if (stream == nullptr || buffer == nullptr || capacity == 0 || length == nullptr)
      return invalid("a null pointer or an empty buffer");
    *length = stream->block.read(std::span(static_cast<unsigned char*>(buffer), capacity));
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
    // As many as unvadero ever starts: more would only contend for the same blocks.
    threads = std::clamp(threads, 1u, 256u);
    TestProgress shared(progress, context, archive->index->storedTotal());
    std::vector<ProgressFeed> feeds;
    std::vector<vadero::FileProgress*> observers;
    if (progress != nullptr) {
      const std::size_t count = vadero::observersFor(threads);
      feeds.reserve(count);
      for (std::size_t i = 0; i < count; ++i) observers.push_back(&feeds.emplace_back(shared));
    }
    ProblemFeed problems(problem, context);
    const std::uint64_t found =
        vadero::checkArchive(archive->source(), problems, threads, observers);
    if (found == 0) return nullptr;
    return makeStatus(VADERO_NOT_SOUND, "",
                      "not sound: " + vadero::counted(found, "problem", "problems") + " found");
  });
}

const char* vadero_version(void) { return VADERO_VERSION; }

}  // extern "C"
