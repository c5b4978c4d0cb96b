#pragma once

// What the end-to-end cases of unvadero add to the shared test support: archives made by
// hand, a scratch place with the archive, the directory to extract into and a neighbour
// outside it, what a tree on disk holds (links included), and unvadero's usage text.

#include "tests/support/e2e.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vadero::test::unvadero_e2e {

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

// The size prefix and zlib stream of these contents at the default level.
std::string blockOf(std::string_view contents);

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
  // Makes "out" and then the entries in it.
  [[nodiscard]] testing::AssertionResult plantOut(const std::vector<Planted>& entries) const;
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
using DiskMap = std::map<std::string, std::string>;
DiskMap treeAt(const fs::path& root);

// unvadero's usage text.
extern const std::string unvaderoUsageText;

}  // namespace vadero::test::unvadero_e2e
