/*
 * Works out the order in which vadero is expected to pack and list a tree, so that tests can
 * compare its output exactly. With launcherInUse() names are sorted by listedBeforeByName,
 * otherwise the order the directory itself gives is kept. Expected entries come from reading the
 * tree and ordering the result, expected output from walking the directories and joining the lines
 * given for each path. Without the launcher the order is only known from the disk, so the tree
 * must not change between the run and the call.
 */
#include "tests/support/listing_order.hpp"

#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/unique_fd.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace vadero::test {
namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 names pass through as they
// are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> components;
  for (const auto& component : fs::path(path)) {
    components.push_back(component.string());
  }
  return components;
}

// Relies on the map being ordered by path: the first key not below "dir/" is the only one that
// needs checking. The slash keeps "dir.txt" or "dir2" from counting as contents of "dir".
bool hasPathsBelow(const LinesByPath& lines, const std::string& path) {
  const std::string prefix = path + '/';
  const auto next = lines.lower_bound(prefix);
  return next != lines.end() && next->first.starts_with(prefix);
}

std::string joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '/' + name;
}

// Depth first in packing order, the way vadero walks; a directory's contents follow it.
std::string collectLines(const fs::path& directory, const std::string& path,
                         const LinesByPath& lines, std::set<std::string>& met,
                         std::string& output) {
  // `directory` is the place on disk and `path` the same place relative to the root, as the keys
  // of `lines` have it. An empty result means success, anything else is the error text.
  const auto names = namesInPackingOrder(directory);
  if (!names) {
    return detail::systemError("cannot list " + directory.native());
  }
  for (const std::string& name : *names) {
    const std::string entryPath = joined(path, name);
    const auto found = lines.find(entryPath);
    if (found == lines.end()) {
      return "the listing holds \"" + entryPath + "\", for which no lines are expected";
    }
    met.insert(entryPath);
    output += found->second;
    // Only an entry with lines expected below it is opened, so files need no test of their type
    // and a run without recursion stays at the top level.
    if (hasPathsBelow(lines, entryPath)) {
      if (auto error = collectLines(directory / name, entryPath, lines, met, output);
          !error.empty()) {
        return error;
      }
    }
  }
  return {};
}

}  // namespace

// Case is ignored at first and bytes decide only between names that are otherwise equal: "a" comes
// before "B", and "README" before "readme". Equal names give false both ways, as std::sort
// requires.
bool listedBeforeByName(std::string_view a, std::string_view b) {
  const auto caseless = [](char x, char y) { return upper(x) < upper(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), caseless)) {
    return true;
  }
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), caseless)) {
    return false;
  }
  return a < b;
}

std::vector<TreeEntry> sortedByName(std::vector<TreeEntry> entries) {
  // Comparing the paths one name at a time puts a directory's contents right after it and
  // orders siblings by name.
  const auto before = [](const TreeEntry& a, const TreeEntry& b) {
    // Compared as plain strings, "dir.txt" would come between "dir" and "dir/a", because '.' is
    // less than '/'. By components the order is "dir", "dir/a", "dir.txt".
    const std::vector<std::string> x = componentsOf(a.path);
    const std::vector<std::string> y = componentsOf(b.path);
    return std::lexicographical_compare(
        x.begin(), x.end(), y.begin(), y.end(),
        [](const std::string& p, const std::string& q) { return listedBeforeByName(p, q); });
  };
  std::stable_sort(entries.begin(), entries.end(), before);
  return entries;
}

std::optional<std::vector<std::string>> namesInPackingOrder(const fs::path& directory) {
  auto names = listNamesInListingOrder(directory);
  if (names && launcherInUse()) {
    std::sort(names->begin(), names->end(),
              [](const std::string& a, const std::string& b) { return listedBeforeByName(a, b); });
  }
  return names;
}

// Without the launcher the entries stay as given, so they must already be in listing order.
std::vector<TreeEntry> inPackingOrder(std::vector<TreeEntry> entries) {
  return launcherInUse() ? sortedByName(std::move(entries)) : entries;
}

std::vector<TreeEntry> packableEntries(const fs::path& root, bool recurse,
                                       const std::vector<std::string>& leftOut) {
  DiskTree tree = readDiskTree(root, {.recurse = recurse, .keepContents = true});
  if (!tree.ok()) {
    // Records a failure but does not end the calling test, which goes on with an empty list.
    ADD_FAILURE() << "cannot read the tree " << root << ": " << tree.error;
    return {};
  }
  std::vector<TreeEntry> entries = recurse ? tree.entries : topLevelFiles(tree.entries);
  for (const std::string& path : leftOut) {
    entries = without(std::move(entries), path);
  }
  return inPackingOrder(std::move(entries));
}

// Disk and `lines` must match both ways: a name met without lines fails during the walk, and lines
// whose path was never met fail after it. On failure `output` may hold the part gathered so far.
testing::AssertionResult outputInPackingOrder(const fs::path& root, const LinesByPath& lines,
                                              std::string& output) {
  output.clear();
  std::set<std::string> met;
  if (auto error = collectLines(root, "", lines, met, output); !error.empty()) {
    return testing::AssertionFailure() << error;
  }
  for (const auto& [path, text] : lines) {
    if (!met.contains(path)) {
      return testing::AssertionFailure()
             << "lines are expected for \"" << path << "\", which the listing does not hold";
    }
  }
  return testing::AssertionSuccess();
}

// Renames the file until `wanted` accepts the listing, and returns the name it then has. On
// failure the file keeps the last name it was given.
std::optional<std::string> renameUntilListed(
    const fs::path& directory, const std::string& name,
    const std::function<bool(const std::vector<std::string>& names, const std::string& name)>&
        wanted) {
  std::string current = name;
  for (int attempt = 1; attempt <= 200; ++attempt) {
    // Read afresh each time, since a rename can move the entry to another place in the listing.
    const auto names = namesInPackingOrder(directory);
    if (!names) {
      return std::nullopt;
    }
    if (wanted(*names, current)) {
      return current;
    }
    // Built from the original name, so "f" becomes "f-1" and then "f-2". The directory should hold
    // no such names already, as rename replaces an existing file.
    const std::string next = name + '-' + std::to_string(attempt);
    if (std::rename((directory / current).c_str(), (directory / next).c_str()) != 0) {
      return std::nullopt;
    }
    current = next;
  }
  return std::nullopt;
}

}  // namespace vadero::test
