// What the library's tests share, calling it as a program that links it
// would: statuses said as text, archives opened from memory, a file read in
// each of the ways the interface has, and the walk of a whole archive.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "vadero/vadero.h"

namespace vadero::test {

// A status that frees itself.
struct StatusFree {
  void operator()(vadero_status* status) const { vadero_status_free(status); }
};
using Status = std::unique_ptr<vadero_status, StatusFree>;

// "code message", or "ok" for success; frees the status.
std::string said(vadero_status* raw);

struct ArchiveClose {
  void operator()(vadero_archive* archive) const { vadero_close(archive); }
};
using Archive = std::unique_ptr<vadero_archive, ArchiveClose>;

// An archive opened from bytes in memory, which it keeps for as long as it is open.
class InMemory {
 public:
  explicit InMemory(std::string bytes);
  vadero_archive* get() const { return archive_.get(); }

 private:
  std::string bytes_;
  Archive archive_;
};

std::string pathOf(vadero_archive* archive, vadero_entry entry);

// What a write callback was given, and after how many pieces it stops a read (0: never).
struct HandedOver {
  std::string bytes;
  std::size_t pieces = 0;
  std::size_t stopAfter = 0;

  static int take(void* context, const void* bytes, size_t length);
};

// A file's contents read whole, or what the read said: first into no
// buffer, which tells the size.
std::string readWhole(vadero_archive* archive, vadero_entry file);
// A file's contents streamed in pieces of `piece` bytes, or what the stream said.
std::string readStreamed(vadero_archive* archive, vadero_entry file, std::size_t piece);
// A file's contents as vadero_read_file_to hands them over, or what the read said.
std::string readHandedOver(vadero_archive* archive, vadero_entry file);
// Every entry in table order, one line each: its path (a directory's with a
// '/'), then its contents or what is wrong with it; then the table's problems.
std::string walk(vadero_archive* archive);
// Two directories, the second nested, and files around them.
std::string nestedArchive();

}  // namespace vadero::test
