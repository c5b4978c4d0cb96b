#pragma once

// What the archive tests share: a scratch tree with a target directory and an archive path
// outside it, the lines vadero is expected to print for what a directory listing holds, and
// the bytes of the format built by hand for comparison.

#include "tests/support/archive_bytes.hpp"
#include "tests/support/archive_reader.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tree.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test::e2e {

namespace fs = std::filesystem;

// ---- what vadero prints ----------------------------------------------------------------------

enum class Verbosity { silent, normal, verbose };
void PrintTo(Verbosity verbosity, std::ostream* out);

std::string directoryLine(std::string_view name, Verbosity verbosity);
std::string fileLine(std::string_view name, std::uint64_t size, Verbosity verbosity);
// A "Warning: " or "Error: " line, which every verbosity but silent prints.
std::string messageLine(std::string_view text, Verbosity verbosity);

// The last component of a '/'-joined path.
std::string baseName(std::string_view path);

// The lines for these entries, in their order: what a run prints for a tree read with
// readDiskTree, whose order is the listing's pre-order.
std::string linesOf(const std::vector<TreeEntry>& entries, Verbosity verbosity);

// Lines keyed by path below the root ('/'-joined), for trees readDiskTree cannot read (links,
// special files) or where some entries print more than their own line.
using LinesByPath = std::map<std::string, std::string>;
LinesByPath linesByPath(const std::vector<TreeEntry>& entries, Verbosity verbosity);

// What a run prints for `root`: walks it in readdir order, each directory before its
// contents, following links, and joins the lines given for each entry met. It descends into
// an entry only when `lines` has paths below it. Fails when an entry met has no lines given
// (an empty string stands for "prints nothing") or a path given is never met.
testing::AssertionResult outputInListingOrder(const fs::path& root, const LinesByPath& lines,
                                              std::string& output);

// Whether `printed` is the lines of `lines` in some pre-order: each entry's lines followed
// directly by those of everything below it, siblings in any order. The structure is that of
// the paths given. An entry that prints nothing may stand anywhere among its siblings; a
// directory that prints nothing is taken to have contents that print nothing too.
testing::AssertionResult linesInSomePreOrder(std::string_view printed, const LinesByPath& lines);

// Checks what a run printed. When vadero runs here it lists with readdir, so the output must
// be exactly `inListingOrder` (e.g. from outputInListingOrder). Under a launcher the platform
// lists a directory in its own order, which readdir here cannot predict: there the output
// must hold the same lines in some pre-order (linesInSomePreOrder).
testing::AssertionResult printedAsListed(std::string_view printed, std::string_view inListingOrder,
                                         const LinesByPath& lines);
// The same for entries as readDiskTree gives them, in the listing's pre-order.
testing::AssertionResult printedAsListed(std::string_view printed,
                                         const std::vector<TreeEntry>& entries,
                                         Verbosity verbosity);

// Whether the entries are in pre-order: each directory followed directly by everything below
// it, every entry's directory before it.
testing::AssertionResult inPreOrder(const std::vector<TreeEntry>& entries);

// ---- directory listings ------------------------------------------------------------------------

// Renames dir/name (to name-1, name-2, ...) until `wanted` holds for the listing and the
// entry's current name, and gives that name; nothing when no name would do. For fixtures that
// need an entry at a certain place in readdir order, which depends on the names on hashed
// file systems and on the order of creation elsewhere.
std::optional<std::string> renameUntilListed(
    const fs::path& directory, const std::string& name,
    const std::function<bool(const std::vector<std::string>& names, const std::string& name)>&
        wanted);

// ---- building trees ----------------------------------------------------------------------------

// Makes each path below root in the order given: a directory when it ends in '/', else a
// file with the given contents.
struct Planted {
  std::string path;
  std::string contents;
};
[[nodiscard]] testing::AssertionResult plant(const fs::path& root,
                                             std::initializer_list<Planted> entries);

[[nodiscard]] testing::AssertionResult makeDirectory(const fs::path& directory);
[[nodiscard]] testing::AssertionResult makeSymlink(const fs::path& target, const fs::path& link);
[[nodiscard]] testing::AssertionResult changeMode(const fs::path& path, mode_t mode);

// The expected entries of a round trip, as readDiskTree and treeOf give them.
TreeEntry fileEntry(std::string path, std::string_view contents);
TreeEntry directoryEntry(std::string path);
// The entries with no '/' in their path that are files: what a run without "r" packs.
std::vector<TreeEntry> topLevelFiles(const std::vector<TreeEntry>& entries);
// The entries with `prefix/` put in front of their paths.
std::vector<TreeEntry> placedUnder(const std::string& prefix, std::vector<TreeEntry> entries);
// The entries without `path` and everything below it.
std::vector<TreeEntry> without(std::vector<TreeEntry> entries, const std::string& path);
std::vector<std::string> pathsOf(const std::vector<TreeEntry>& entries);

// The archive's entry at `path`, or nullptr.
const ArchiveEntry* findEntry(const ArchiveListing& listing, std::string_view path);

// ---- format bytes ------------------------------------------------------------------------------

// What zlib's compress2 makes of the bytes at that level (-1 is zlib's default).
std::string compressed(std::string_view data, int level);
// Passes when the bytes are equal; otherwise says where they first differ, in hex.
testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected);

// ---- running -----------------------------------------------------------------------------------

// A guard against a run that never ends; not a limit on speed.
inline constexpr std::chrono::minutes runGuard{5};

// runVadero with the guard as the timeout unless the options set one.
ProcessResult pack(const std::vector<std::string>& arguments, RunOptions options = {});

// The option word's verbosity letter for the report: "" for normal.
std::string verbosityLetter(Verbosity verbosity);

// A scratch directory holding the target directory "target" and, beside it, the place for the
// archive, "archive.pak", so that the archive is never inside the tree.
class ScratchTree {
 public:
  ScratchTree();
  explicit ScratchTree(const fs::path& parent);

  const fs::path& root() const { return scratch_.path(); }
  fs::path target() const { return scratch_ / "target"; }
  fs::path archive() const { return scratch_ / "archive.pak"; }
  const ScratchDir& scratch() const { return scratch_; }

 private:
  void makeTarget() const;

  ScratchDir scratch_;
};

}  // namespace vadero::test::e2e
