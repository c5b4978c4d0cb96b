#pragma once

// What the end-to-end cases of unvadero share: archives made by hand, a scratch place with
// the archive, the directory to extract into and a neighbour outside it, and what a tree on
// disk holds, links included.

#include "tests/support/archive_bytes.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tree.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test::unvadero_e2e {

namespace fs = std::filesystem;

// For cases about behaviour that a Windows build under wine cannot have: an explicit,
// listed skip, never a silent pass.
#define UNVADERO_NOT_UNDER_LAUNCHER(why)                            \
  do {                                                              \
    if (::vadero::test::launcherInUse()) {                          \
      GTEST_SKIP() << "not applicable under a launcher: " << (why); \
    }                                                               \
  } while (false)

// A guard against a run that never ends; not a limit on speed.
inline constexpr std::chrono::minutes runGuard{5};

// runUnvadero / runVadero with the guard as the timeout unless the options set one.
ProcessResult unpack(const std::vector<std::string>& arguments, RunOptions options = {});
ProcessResult pack(const std::vector<std::string>& arguments, RunOptions options = {});

// What zlib's compress2 makes of the bytes at that level.
std::string zlibStream(std::string_view data, int level = 6);

// An archive made by hand, one statement per part so that the parts stand in the order they
// are made: blocks are appended to the data region, records to the table, with the test
// support's own record bytes.
class HandMadeArchive {
 public:
  // The offset the next block gets.
  std::uint64_t nextOffset() const { return 20 + blocks_.size(); }
  // Where the next record begins.
  std::uint64_t nextRecordOffset() const { return nextOffset() + 4 + records_.size(); }
  // Appends these exact block bytes and gives their offset.
  std::uint64_t addBlock(std::string_view bytes);
  // Appends the block of these contents (their size, then their zlib stream) and the record
  // of a file of this name pointing at it.
  void file(std::string_view name, std::string_view contents);
  void directory(std::string_view name, std::uint32_t childCount);
  // Appends these exact record bytes.
  void record(std::string_view bytes) { records_ += bytes; }
  // Header, blocks, root count and records.
  std::string bytes(std::uint32_t rootCount) const;

 private:
  std::string blocks_;
  std::string records_;
};

// A scratch directory holding "archive.pak", the directory to extract into, "out" (not made
// beforehand), and "outside", a neighbour holding one file, which no run may change.
class Scratch {
 public:
  Scratch();
  fs::path archive() const { return dir_ / "archive.pak"; }
  fs::path out() const { return dir_ / "out"; }
  fs::path outside() const { return dir_ / "outside"; }
  const fs::path& root() const { return dir_.path(); }
  // Writes the archive.
  [[nodiscard]] testing::AssertionResult write(std::string_view archive) const;
  // Hands the scratch directory and what is in it now to the unprivileged user.
  [[nodiscard]] testing::AssertionResult giveToNobody() const { return dir_.giveToNobody(); }
  // Nothing but archive.pak, out (if made) and outside is in the scratch directory, and
  // outside holds exactly what it held at the start.
  [[nodiscard]] testing::AssertionResult outsideUntouched() const;

 private:
  ScratchDir dir_;
};

// Everything below `root`: a directory as "PATH/" with value "", a file as PATH with its
// contents, a symbolic link as PATH with "-> TARGET"; anything else as "?". Empty when the
// root does not exist.
std::map<std::string, std::string> treeAt(const fs::path& root);

// Makes each path below `root`: a directory when it ends in '/', else a file with the
// contents given.
using Nodes = std::map<std::string, std::string>;
[[nodiscard]] testing::AssertionResult plantTree(const fs::path& root, const Nodes& nodes);

// The ran, its exit status, standard output and standard error, all exact.
[[nodiscard]] testing::AssertionResult endedWith(const ProcessResult& result, int status,
                                                 std::string_view out, std::string_view err);

// How much the process has written of the file it holds open directly in `directory`, named
// or not; 0 while it holds none.
std::uintmax_t sizeBeingWritten(pid_t pid, const fs::path& directory);

// The usage text.
extern const std::string usageText;

}  // namespace vadero::test::unvadero_e2e
