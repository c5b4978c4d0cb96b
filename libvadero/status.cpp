/*
 * Builds the statuses and maps the library's own kinds of trouble to the interface's codes. Each
 * status holds a code, a path, a reason and a message made of the last two. They are allocated
 * with new, except the one for lack of memory, a single static object that must not be deleted, so
 * isStatic has to be asked before a status is freed.
 */
#include "libvadero/status.hpp"

#include <utility>

namespace vadero::library {
namespace {

// Made before it is needed, and never freed: there may be no memory for it then.
vadero_status& outOfMemoryStatus() {
  static vadero_status status{VADERO_OUT_OF_MEMORY, "", "out of memory", "out of memory"};
  return status;
}

}  // namespace

vadero_status* makeStatus(vadero_code code, std::string path, std::string reason) {
  if (!path.empty()) return entryStatus(code, std::move(path), std::move(reason));
  std::string message = reason;
  return new vadero_status{code, "", std::move(reason), std::move(message)};
}

vadero_status* entryStatus(vadero_code code, std::string path, std::string reason) {
  // Joined before the moves below take both strings: path `a/b` and reason `refused` give `a/b:
  // refused`.
  std::string message = path + ": " + reason;
  return new vadero_status{code, std::move(path), std::move(reason), std::move(message)};
}

vadero_status* outOfMemory() { return &outOfMemoryStatus(); }

// Compared by address, so a status that merely has the same code still counts as allocated.
bool isStatic(const vadero_status* status) { return status == &outOfMemoryStatus(); }

vadero_code codeOf(BlockStatus status) {
  switch (status) {
    case BlockStatus::Sound: return VADERO_OK;
    case BlockStatus::OutsideRegion: return VADERO_BLOCK_OUTSIDE;
    case BlockStatus::Overlaps: return VADERO_BLOCK_OVERLAPS;
    case BlockStatus::ShorterThanPrefix: return VADERO_BLOCK_SHORT;
    case BlockStatus::PastEndOfFile: return VADERO_BLOCK_PAST_END;
    case BlockStatus::ReadFailed: return VADERO_READ_FAILED;
    case BlockStatus::Broken:
    case BlockStatus::EndsEarly:
    case BlockStatus::CutShort: return VADERO_BAD_STREAM;
    case BlockStatus::LongerThanPrefix:
    case BlockStatus::ShorterOutput: return VADERO_WRONG_SIZE;
    case BlockStatus::SinkFailed: return VADERO_INTERNAL;
    case BlockStatus::ZlibFailed: return VADERO_OUT_OF_MEMORY;
  }
  // Reached only by a value that is none of those listed. With no default above, a compiler can
  // warn when a new status is left without a code.
  return VADERO_INTERNAL;
}

vadero_code codeOf(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::ReadFailed: return VADERO_READ_FAILED;
    case ProblemKind::NotAnArchive: return VADERO_NOT_AN_ARCHIVE;
    case ProblemKind::BadHeader: return VADERO_BAD_HEADER;
    case ProblemKind::HeaderNotZero: return VADERO_HEADER_NOT_ZERO;
    case ProblemKind::BadTable: return VADERO_BAD_TABLE;
    case ProblemKind::Entry:
    case ProblemKind::Unclaimed: return VADERO_PROBLEM;
  }
  return VADERO_INTERNAL;
}

// The caller chooses the code, so the problem's kind is not looked at; a problem of the whole
// archive gets an empty path and a message without a prefix.
vadero_status* problemStatus(const ArchiveProblem& problem, vadero_code code) {
  if (problem.wholeArchive) return makeStatus(code, "", problem.reason);
  return entryStatus(code, problem.path, problem.reason);
}

}  // namespace vadero::library
