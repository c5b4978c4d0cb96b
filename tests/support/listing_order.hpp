#pragma once

// The order vadero packs entries in, which is the order of its lines and of the archive's
// table. vadero takes each directory's names in the order the platform lists them and walks
// depth first, each directory right before its contents. Run here, the platform's order is
// readdir's. The Windows build under a launcher (wine) gets each directory's names sorted:
// ASCII letter case ignored, names equal but for case by their bytes.
//
// Every expectation about order goes through these functions, so that a case checks the exact
// order on both platforms.

#include "tests/support/output.hpp"
#include "tests/support/tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

// Whether `a` is listed before `b` in a directory the Windows build lists.
bool listedBeforeByName(std::string_view a, std::string_view b);
// The entries of one tree re-ordered as the Windows build packs them: pre-order, each
// directory's entries by listedBeforeByName.
std::vector<TreeEntry> sortedByName(std::vector<TreeEntry> entries);

// The names in a directory in the order vadero gets them; nothing when it cannot be read.
std::optional<std::vector<std::string>> namesInPackingOrder(const std::filesystem::path& directory);

// Entries as readDiskTree gives them (readdir's pre-order), in the order vadero packs them:
// unchanged when vadero runs here, sortedByName under a launcher.
std::vector<TreeEntry> inPackingOrder(std::vector<TreeEntry> entries);

// What vadero packs of `root`, in packing order: everything below it (without `recurse`
// only the files directly in it), except each path in `leftOut` and everything below that.
// Contents are kept.
std::vector<TreeEntry> packableEntries(const std::filesystem::path& root, bool recurse,
                                       const std::vector<std::string>& leftOut = {});

// What a run prints for `root`: walks it in packing order, following links, and joins the
// lines given for each entry met. It descends into an entry only when `lines` has paths below
// it. Fails when an entry met has no lines given or a path given is never met.
[[nodiscard]] testing::AssertionResult outputInPackingOrder(const std::filesystem::path& root,
                                                            const LinesByPath& lines,
                                                            std::string& output);

// Renames directory/name (to name-1, name-2, ...) until `wanted` holds for the names in
// packing order and the entry's current name, and gives that name; nothing when no name would
// do. For fixtures that need an entry at a certain place in the order, which depends on the
// names on hashed file systems and on the order of creation elsewhere.
std::optional<std::string> renameUntilListed(
    const std::filesystem::path& directory, const std::string& name,
    const std::function<bool(const std::vector<std::string>& names, const std::string& name)>&
        wanted);

}  // namespace vadero::test
