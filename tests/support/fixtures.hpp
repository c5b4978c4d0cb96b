#pragma once

// Scratch directories and small helpers to build the trees the tests archive. Helpers that
// act return a testing::AssertionResult that says what failed, for ASSERT_TRUE.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

// The uid and gid the unprivileged cases run as ("nobody" on Debian).
inline constexpr unsigned nobodyId = 65534;

// A fresh directory, under the system's temporary directory unless told otherwise, removed
// with everything in it when the object goes, however deep the tree and whatever permissions
// a test left on it. Aborts when no directory can be made at all: no test can run without one.
class ScratchDir {
 public:
  ScratchDir();
  explicit ScratchDir(const std::filesystem::path& parent);
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Makes the directory and everything now in it owned by nobodyId, so that a child run
  // with RunOptions::asNobody can read and write there. Entries made later stay root's.
  [[nodiscard]] testing::AssertionResult giveToNobody() const;

 private:
  std::filesystem::path path_;
};

// Where to put big sparse files: /dev/shm when it is a writable tmpfs, which reads the holes
// of a sparse file at memory speed where a disk file system may take seconds per GiB;
// otherwise the system's temporary directory.
std::filesystem::path sparseFriendlyTempDir();

// Removes a tree of any depth, first giving its owner rwx on every directory in it.
[[nodiscard]] testing::AssertionResult removeTree(const std::filesystem::path& root);

// Creates or truncates the file and writes exactly these bytes.
[[nodiscard]] testing::AssertionResult writeFile(const std::filesystem::path& file,
                                                 std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// Creates or truncates the file and sets its size without writing data: reads give zeros,
// and the disk holds almost nothing, so files of several GiB cost no space.
[[nodiscard]] testing::AssertionResult makeSparseFile(const std::filesystem::path& file,
                                                      std::uint64_t size);

// Makes base/name/name/.../name, `depth` directories deep, one component at a time, so the
// chain can go far beyond PATH_MAX.
[[nodiscard]] testing::AssertionResult makeNestedDirs(const std::filesystem::path& base,
                                                      std::size_t depth,
                                                      std::string_view name = "d");

// The names in a directory, sorted, without "." and "..", or nothing when it cannot be read.
std::optional<std::vector<std::string>> listNames(const std::filesystem::path& directory);
// The same names in the order the directory's listing gives them: the order vadero packs
// them in.
std::optional<std::vector<std::string>> listNamesInListingOrder(
    const std::filesystem::path& directory);

// Deterministic bytes that do not compress: the same seed and the same calls give the same
// bytes on every run and machine.
class PseudoRandomBytes {
 public:
  explicit PseudoRandomBytes(std::uint64_t seed = 1) : state_(seed) {}

  std::string next(std::size_t count);

 private:
  std::uint64_t nextWord();

  std::uint64_t state_;
};

}  // namespace vadero::test
