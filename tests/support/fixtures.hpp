#pragma once

// Scratch directories and small helpers to build the trees the tests archive. Helpers that
// act return a testing::AssertionResult that says what failed, for ASSERT_TRUE.

#include <gtest/gtest.h>

#include <sys/types.h>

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

// A scratch directory holding the target directory "target" and, beside it, the place for the
// archive, "archive.pak", so that the archive is never inside the tree.
class ScratchTree {
 public:
  ScratchTree();
  explicit ScratchTree(const std::filesystem::path& parent);

  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path target() const { return scratch_ / "target"; }
  std::filesystem::path archive() const { return scratch_ / "archive.pak"; }
  const ScratchDir& scratch() const { return scratch_; }

 private:
  void makeTarget() const;

  ScratchDir scratch_;
};

// An entry to make: a directory when the path ends in '/', else a file of these contents.
struct Planted {
  std::string path;
  std::string contents;
};

// A scratch directory to extract in, holding the archive, "archive.pak", the directory to
// extract into, "out" (not made beforehand), and "outside", a neighbour holding one file,
// which no run may change.
class ExtractionScratch {
 public:
  ExtractionScratch();

  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path archive() const { return scratch_ / "archive.pak"; }
  std::filesystem::path out() const { return scratch_ / "out"; }
  std::filesystem::path outside() const { return scratch_ / "outside"; }
  // Writes the archive.
  [[nodiscard]] testing::AssertionResult write(std::string_view archive) const;
  // Makes "out" and then the entries in it.
  [[nodiscard]] testing::AssertionResult plantOut(const std::vector<Planted>& entries) const;
  // Hands the scratch directory and what is in it now to the unprivileged user.
  [[nodiscard]] testing::AssertionResult giveToNobody() const { return scratch_.giveToNobody(); }
  // Nothing but archive.pak, out (if made) and outside is in the scratch directory, and
  // outside holds exactly what it held at the start.
  [[nodiscard]] testing::AssertionResult outsideUntouched() const;

 private:
  ScratchDir scratch_;
};

// Where to put big sparse files: /dev/shm when it is a writable tmpfs, which reads the holes
// of a sparse file at memory speed where a disk file system may take seconds per GiB;
// otherwise the system's temporary directory.
std::filesystem::path sparseFriendlyTempDir();

// Removes a tree of any depth, first giving its owner rwx on every directory in it.
[[nodiscard]] testing::AssertionResult removeTree(const std::filesystem::path& root);

// Passes when a system call succeeded; otherwise says `what` with the text for errno.
[[nodiscard]] testing::AssertionResult systemCall(bool succeeded, std::string_view what);

// Makes each path below root in the order given, a directory with mode 0755. Parents come
// first.
[[nodiscard]] testing::AssertionResult plant(const std::filesystem::path& root,
                                             const std::vector<Planted>& entries);

// The small tree many command-line cases pack, made below `root`: "dir" holding a.txt
// ("alpha") and sub/b.txt ("beta"), then the entries of `more`, their paths from `root` too.
[[nodiscard]] testing::AssertionResult plantSmallTree(const std::filesystem::path& root,
                                                      const std::vector<Planted>& more = {});

// A tree of every kind of entry a round trip must bring back, made in `root`, which exists:
// empty files and directories, a hidden directory, names beginning with dots, the longest
// names a record holds, names of high bytes and of UTF-8 with blanks, contents with control
// bytes and a NUL, incompressible data larger than any read or output buffer, text that
// takes several reads but compresses well, and sizes on either side of a 256 KiB read.
[[nodiscard]] testing::AssertionResult plantVariedTree(const std::filesystem::path& root);

[[nodiscard]] testing::AssertionResult makeDirectory(const std::filesystem::path& directory);
[[nodiscard]] testing::AssertionResult makeSymlink(const std::filesystem::path& target,
                                                   const std::filesystem::path& link);
[[nodiscard]] testing::AssertionResult changeMode(const std::filesystem::path& path, mode_t mode);
[[nodiscard]] testing::AssertionResult makeFifo(const std::filesystem::path& path);
// A Unix-domain socket bound to the path, closed again: the name stays.
[[nodiscard]] testing::AssertionResult makeSocket(const std::filesystem::path& path);
// A character device like /dev/null (1, 3); making one needs root, as the tests run in CI.
[[nodiscard]] testing::AssertionResult makeNullDevice(const std::filesystem::path& path);

// Creates or truncates the file and writes exactly these bytes.
[[nodiscard]] testing::AssertionResult writeFile(const std::filesystem::path& file,
                                                 std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// The smallest size a file's block cannot hold.
inline constexpr std::uint64_t fourGiB = std::uint64_t{1} << 32;

// Creates or truncates the file and sets its size without writing data: reads give zeros,
// and the disk holds almost nothing, so files of several GiB cost no space.
[[nodiscard]] testing::AssertionResult makeSparseFile(const std::filesystem::path& file,
                                                      std::uint64_t size);

// Makes base/name/name/.../name, `depth` directories deep, one component at a time, so the
// chain can go far beyond PATH_MAX.
[[nodiscard]] testing::AssertionResult makeNestedDirs(const std::filesystem::path& base,
                                                      std::size_t depth,
                                                      std::string_view name = "d");

// store/0 ... store/N-1 side by side, each holding a file "f" with its number and a link "n"
// to the one after, and a link `entry` to store/0: a walk from entry's directory enters
// every level through a link, and the way back from each is not "..".
[[nodiscard]] testing::AssertionResult makeLinkedChain(const std::filesystem::path& store,
                                                       std::size_t depth,
                                                       const std::filesystem::path& entry);

// The names in a directory, sorted, without "." and "..", or nothing when it cannot be read.
std::optional<std::vector<std::string>> listNames(const std::filesystem::path& directory);
// The same names in the order the directory's listing gives them: the order vadero packs
// them in.
std::optional<std::vector<std::string>> listNamesInListingOrder(
    const std::filesystem::path& directory);

// The sorted names in a directory, empty when it cannot be read.
std::vector<std::string> namesIn(const std::filesystem::path& directory);

// The names in `directory` that have the form of vadero's temporary archive for an archive
// called `archiveBase`: "." + archiveBase + "." + six characters.
std::vector<std::string> temporaryFilesFor(const std::filesystem::path& directory,
                                           std::string_view archiveBase);

// The permission bits of a file, not following a link; -1 when it cannot be looked at.
int permissionsOf(const std::filesystem::path& file);

// Sets the test process's umask, which a child inherits, until it goes.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask);
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;
  ~UmaskScope();

 private:
  mode_t previous_;
};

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

// Creates or truncates the file and writes `size` bytes of lines of words from a small
// vocabulary, the same on every run: text that compresses, slowly at the best levels, for
// runs that must take a while.
[[nodiscard]] testing::AssertionResult writeCompressibleText(const std::filesystem::path& file,
                                                             std::size_t size);

}  // namespace vadero::test
