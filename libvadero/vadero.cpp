// The C interface's statuses, opening and entries: each call checks its
// arguments, and nothing thrown inside gets past it. Reading and testing are
// in vadero_reading.cpp.
#include "vadero/vadero.h"

#include <memory>
#include <string>

#include "libvadero/c_calls.hpp"
#include "libvadero/opened_archive.hpp"
#include "libvadero/status.hpp"

using vadero::library::ArchiveIndex;
using vadero::library::blockProblem;
using vadero::library::guarded;
using vadero::library::indexOf;
using vadero::library::invalid;
using vadero::library::isEntry;
using vadero::library::isFile;
using vadero::library::kListedChecks;
using vadero::library::makeStatus;
using vadero::library::tableProblem;

namespace {

// Takes ownership of the bytes and lets go of the archive only at release(). On each earlier
// return the unique_ptr destroys it, so a failed open leaves the caller nothing to close.
vadero_status* open(vadero_archive::Source bytes, unsigned flags, vadero_archive** archive) {
  auto opened = std::make_unique<vadero_archive>(std::move(bytes));
  // An archive with a fatal problem never reaches the caller, so the calls below need not look at
  // `fatal` again.
  if (opened->fatal) {
    return vadero::library::problemStatus(*opened->fatal,
                                          vadero::library::codeOf(opened->fatal->kind));
  }
  // Strict opening turns the first table problem into the open's own failure. Without the flag the
  // archive opens all the same, and its problems are there to be asked for through
  // vadero_table_problem. The status holds its own strings, so it outlives the archive destroyed
  // on this return.
  if (flags & VADERO_OPEN_STRICT) {
    if (vadero_table_problem_count(opened.get()) > 0) return vadero_table_problem(opened.get(), 0);
  }
  *archive = opened.release();
  return nullptr;
}

// Opens by path and by handle meet here. `source` stays empty until readableFile fills it, and it
// may be dereferenced only once that has returned null.
vadero_status* openFile(
    vadero::platform::Result<std::optional<vadero::platform::ReadOnlyFile>> file, unsigned flags,
    vadero_archive** archive) {
  std::optional<vadero::FileSource> source;
  if (vadero_status* failed = vadero::library::readableFile(std::move(file), source)) return failed;
  return open(std::move(*source), flags, archive);
}

}  // namespace

extern "C" {

// A null status means success throughout the interface, so whatever a call returned can be passed
// here unchecked.
vadero_code vadero_status_code(const vadero_status* status) {
  return status != nullptr ? status->code : VADERO_OK;
}
// Never returns null. The text belongs to the status and is gone once that is freed, so a caller
// who wants it longer has to copy it.
const char* vadero_status_message(const vadero_status* status) {
  return status != nullptr ? status->message.c_str() : "";
}
const char* vadero_status_path(const vadero_status* status) {
  return status != nullptr ? status->path.c_str() : "";
}
const char* vadero_status_reason(const vadero_status* status) {
  return status != nullptr ? status->reason.c_str() : "";
}
// The out-of-memory status is not on the heap and must not be deleted, hence the test. Freeing a
// null status does nothing.
void vadero_status_free(vadero_status* status) {
  if (!vadero::library::isStatic(status)) delete status;
}

vadero_status* vadero_open_path(const char* path, unsigned flags, vadero_archive** archive) {
  return guarded([&] {
    // The pointers are checked before `*archive` is cleared. From then on any failure leaves the
    // caller's pointer null rather than stale.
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
    // Null bytes are accepted with size 0, which makes an empty source. It is then judged like any
    // other archive.
    if ((bytes == nullptr && size > 0) || archive == nullptr) return invalid("a null pointer");
    *archive = nullptr;
    return open(vadero::MemorySource(std::string_view(static_cast<const char*>(bytes), size)),
                flags, archive);
  });
}

void vadero_close(vadero_archive* archive) { delete archive; }

size_t vadero_table_problem_count(const vadero_archive* archive) {
  if (archive == nullptr) return 0;
  // A header word that should be zero counts as one problem on top of the index's own.
  // vadero_table_problem has to number them the same way.
  return archive->index->problemCount() + (archive->zeroWord ? 1 : 0);
}

vadero_status* vadero_table_problem(const vadero_archive* archive, size_t index) {
  return guarded([&]() -> vadero_status* {
    if (index >= vadero_table_problem_count(archive)) return invalid("no such problem");
    // The header's problem, if there is one, takes number 0 and moves the index's problems up by
    // one. With it and two index problems the count is 3: number 0 is the header's, and number 2
    // is decremented to 1, the index's second. Without it the && stops before the decrement and
    // the number is used as given.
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
  // VADERO_ROOT is let through before isEntry is asked, as it stands for the top of the tree. Any
  // other value must be an entry and a directory, and isDirectory is asked only after isEntry has
  // accepted the number.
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
  // The length is set for an unknown entry too, to 0, matching the empty string returned below.
  if (length != nullptr) *length = known ? indexOf(archive)->name(entry).size() : 0;
  return known ? indexOf(archive)->nameData(entry) : "";
}

vadero_status* vadero_entry_path(const vadero_archive* archive, vadero_entry entry, char* buffer,
                                 size_t capacity, size_t* length) {
  return guarded([&]() -> vadero_status* {
    if (!isEntry(archive, entry)) return invalid("no such entry");
    if (buffer == nullptr && capacity > 0) return invalid("a null pointer");
    const std::size_t needed = indexOf(archive)->pathLength(entry);
    // Set before the capacity is looked at, so a call with a null buffer and capacity 0 can ask
    // for the length first. It does not count the closing zero byte.
    if (length != nullptr) *length = needed;
    // Equal is too small as well, because of the closing zero: a path of 11 bytes needs a capacity
    // of 12. Nothing has been written to the buffer at this point.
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
  // Zero is returned for a directory or an unknown entry too, so it does not by itself mean an
  // empty block.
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
    // The table's claims about the block are checked before its offset and length are used to read
    // anything.
    if (vadero_status* problem = tableProblem(index, file, kListedChecks)) return problem;
    std::unique_ptr<vadero::WindowInflater> reader =
        archive->inflaters.take(index.blockOffset(file));
    auto prefix = reader->sizePrefix(index.blockOffset(file), index.blockLength(file));
    // Given back before the result is examined, so that the failing returns below do not cost the
    // pool an inflater.
    archive->inflaters.give(std::move(reader));
    if (!prefix) {
      return makeStatus(VADERO_READ_FAILED, "", "cannot be read: " + prefix.error().text());
    }
    // Two failures are kept apart: an error above means the read itself failed, while an empty
    // value here means the block runs past the end of the file. `*size` is written only on
    // success.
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
    // The path is taken by its length and needs no closing zero. A null path of length 0 is looked
    // up as the empty path.
    const std::string_view wanted(path, length);
    const auto found = archive->index->find(wanted);
    if (!found) return makeStatus(VADERO_NOT_FOUND, std::string(wanted), "not in the archive");
    *entry = *found;
    return nullptr;
  });
}

const char* vadero_version(void) { return VADERO_VERSION; }

}  // extern "C"
