/*
 * Builds the trees the archive tests pack, works out the lines expected for them and compares
 * these with what was printed. Expected lines are kept by path: outputInListingOrder joins them
 * along a walk of the disk, while linesInSomePreOrder takes the printed text apart and accepts
 * siblings in any order. printedAsListed chooses between an exact comparison and the latter,
 * depending on whether a launcher is in use. The recursive helpers return an error text, empty on
 * success, which their callers turn into an assertion result.
 */
#include "tests/e2e/archive/archive_test_helpers.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace vadero::test::e2e {
namespace {

// Reads errno, so it has to be called before another call can change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

testing::AssertionResult failedWith(const std::string& what) {
  return testing::AssertionFailure() << systemError(what);
}

// The keys are sorted, so the first one not less than "sub/" begins with it if any key does. The
// slash keeps a sibling such as "sub-2" from counting as something in "sub".
bool hasPathsBelow(const LinesByPath& lines, const std::string& path) {
  const std::string prefix = path + '/';
  const auto next = lines.lower_bound(prefix);
  return next != lines.end() && next->first.starts_with(prefix);
}

// An empty parent is the root, whose entries have paths without a leading slash.
std::string joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '/' + name;
}

// Depth first in listing order, the way vadero walks; a directory's contents follow it.
std::string collectLines(const fs::path& directory, const std::string& path,
                         const LinesByPath& lines, std::set<std::string>& met,
                         std::string& output) {
  const auto names = listNamesInListingOrder(directory);
  if (!names) {
    return systemError("cannot list " + directory.native());
  }
  for (const std::string& name : *names) {
    const std::string entryPath = joined(path, name);
    const auto found = lines.find(entryPath);
    // Every name listed needs a key, even one that prints nothing and has an empty text. A name
    // without one is an error, so a stray file cannot go unnoticed.
    if (found == lines.end()) {
      return "the listing holds \"" + entryPath + "\", for which no lines are expected";
    }
    // Lets outputInListingOrder find the opposite case, lines for a path that is not on disk.
    met.insert(entryPath);
    output += found->second;
    // The expected lines decide where to go down, not the type on disk. A directory that is not
    // entered, or a skipped link, has no paths below it in the map; this also keeps the walk from
    // following a link cycle.
    if (hasPathsBelow(lines, entryPath)) {
      if (auto error = collectLines(directory / name, entryPath, lines, met, output);
          !error.empty()) {
        return error;
      }
    }
  }
  return {};
}

// "sub/inner/leaf" gives "sub/inner"; "leaf" gives the empty string, which stands for the root
// here.
std::string parentPath(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The line of `text` that starts at `offset`, for failure messages.
std::string lineAt(std::string_view text, std::size_t offset) {
  // The offset may equal the size, which gives an empty line, but must not be greater, or substr
  // throws.
  const std::string_view rest = text.substr(offset);
  return testing::PrintToString(std::string(rest.substr(0, rest.find('\n'))));
}

using Children = std::map<std::string, std::vector<std::string>>;

// Reads the lines of the entries below `parent` from `printed` at `offset` on, siblings in
// any order, each directory's contents directly after it; leaves `offset` past them.
std::string consumeContents(const std::string& parent, const Children& children,
                            const LinesByPath& lines, std::string_view printed,
                            std::size_t& offset) {
  // A file, an empty directory or one that was not entered has no children, and the recursion ends
  // here.
  const auto found = children.find(parent);
  if (found == children.end()) {
    return {};
  }
  // A copy, since siblings are struck off as their lines are found.
  std::vector<std::string> pending = found->second;
  while (!pending.empty()) {
    // Each entry's first line names it, so at most one sibling that prints something
    // matches; one that prints nothing matches anywhere and is taken last.
    auto next = pending.end();
    for (auto candidate = pending.begin(); candidate != pending.end(); ++candidate) {
      const std::string& text = lines.at(*candidate);
      // The longest match wins. With "F a\n" next in the output, an entry "a" with that text (4
      // bytes) and a silent one with "" both match; taking "a" moves the offset on by 4 and leaves
      // the silent one for later.
      if (printed.substr(offset).starts_with(text) &&
          (next == pending.end() || text.size() > lines.at(*next).size())) {
        next = candidate;
      }
    }
    // Entries are left, but none of them has lines that fit here: the output is out of order,
    // lacks a line or has one too many.
    if (next == pending.end()) {
      std::string names;
      for (const std::string& path : pending) {
        names += (names.empty() ? "" : ", ") + testing::PrintToString(path);
      }
      return "at offset " + std::to_string(offset) + " the output goes on with " +
             lineAt(printed, offset) + ", which starts the lines of none of " + names +
             ", still expected " +
             (parent.empty() ? std::string("at the top") : "in " + testing::PrintToString(parent));
    }
    // Copied before the erase, which makes the iterator invalid.
    const std::string path = *next;
    pending.erase(next);
    // The entry's own lines are passed first, then the lines of everything below it, before
    // another sibling is tried. That is how a directory's contents are held to follow it directly.
    offset += lines.at(path).size();
    if (auto error = consumeContents(path, children, lines, printed, offset); !error.empty()) {
      return error;
    }
  }
  return {};
}

// Shows up to 8 bytes before the offset and 7 after it, with the byte at the offset in brackets:
// offset 10 shows bytes 2 to 17. An offset equal to the size, where one text ends early, has no
// byte to put in brackets.
std::string hexAround(std::string_view bytes, std::size_t offset) {
  const std::size_t begin = offset < 8 ? 0 : offset - 8;
  const std::size_t end = std::min(bytes.size(), offset + 8);
  std::string text;
  char digits[4];
  for (std::size_t i = begin; i < end; ++i) {
    // Either format gives three characters, which with the final null just fill `digits`. The cast
    // to unsigned char keeps a byte of 0x80 or more from being sign-extended to eight digits.
    std::snprintf(digits, sizeof digits, i == offset ? "[%02x" : " %02x",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    text += digits;
    if (i == offset) {
      text += ']';
    }
  }
  return text;
}

std::uint32_t crcOf(std::string_view contents) {
  uLong crc = crc32(0, nullptr, 0);
  while (!contents.empty()) {
    // zlib takes the length as uInt, which can be narrower than size_t, so long contents go in
    // pieces of at most 1 GiB. The running value is passed on, so the result is the same as for
    // one call; empty contents give 0.
    const auto n = static_cast<uInt>(std::min<std::size_t>(contents.size(), 1U << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(contents.data()), n);
    contents.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

// GoogleTest finds this by its name and shows the word in place of the raw value. The array is
// indexed by the enumerator's value, so its order has to match that of Verbosity.
void PrintTo(Verbosity verbosity, std::ostream* out) {
  const char* names[] = {"silent", "normal", "verbose"};
  *out << names[static_cast<int>(verbosity)];
}

std::string directoryLine(std::string_view name, Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return {};
    case Verbosity::normal: return "D " + std::string(name) + '\n';
    case Verbosity::verbose: return "DIRECTORY : " + std::string(name) + '\n';
  }
  return {};
}

// The size is printed only in verbose mode: "FILE : f.txt : (2 bytes)" for a file of two bytes.
std::string fileLine(std::string_view name, std::uint64_t size, Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return {};
    case Verbosity::normal: return "F " + std::string(name) + '\n';
    case Verbosity::verbose:
      return "FILE : " + std::string(name) + " : (" + std::to_string(size) + " bytes)\n";
  }
  return {};
}

// Normal and verbose runs get the same message; a silent one gets nothing, not even the newline.
std::string messageLine(std::string_view text, Verbosity verbosity) {
  return verbosity == Verbosity::silent ? std::string() : std::string(text) + '\n';
}

std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the order of the entries and prints bare names at every depth, so "sub/inner/leaf" appears
// as "leaf".
std::string linesOf(const std::vector<TreeEntry>& entries, Verbosity verbosity) {
  std::string lines;
  for (const TreeEntry& entry : entries) {
    const std::string name = baseName(entry.path);
    lines +=
        entry.isDirectory ? directoryLine(name, verbosity) : fileLine(name, entry.size, verbosity);
  }
  return lines;
}

LinesByPath linesByPath(const std::vector<TreeEntry>& entries, Verbosity verbosity) {
  LinesByPath lines;
  for (const TreeEntry& entry : entries) {
    // Set even when the text is empty, as in a silent run, because collectLines takes a path
    // without a key for an unexpected file.
    lines[entry.path] = linesOf({entry}, verbosity);
  }
  return lines;
}

// Fails when the disk and `lines` do not hold the same paths, in either direction. After a failure
// `output` may hold part of the text, so it is of use only on success.
testing::AssertionResult outputInListingOrder(const fs::path& root, const LinesByPath& lines,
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

testing::AssertionResult linesInSomePreOrder(std::string_view printed, const LinesByPath& lines) {
  Children children;
  for (const auto& [path, text] : lines) {
    const std::string parent = parentPath(path);
    // Lines are reached from the root down through their directories. A path whose directory has
    // no key would not be visited at all, and its lines would be missed without a word.
    if (!parent.empty() && !lines.contains(parent)) {
      return testing::AssertionFailure()
             << "lines are expected for " << testing::PrintToString(path)
             << " but none for its directory";
    }
    children[parent].push_back(path);
  }
  std::size_t offset = 0;
  if (auto error = consumeContents("", children, lines, printed, offset); !error.empty()) {
    return testing::AssertionFailure()
           << error << "\n  printed: " << testing::PrintToString(std::string(printed));
  }
  // Every expected entry has been found by now, so whatever is left was printed in excess.
  if (offset != printed.size()) {
    return testing::AssertionFailure()
           << "after the lines of every entry the output goes on with " << lineAt(printed, offset)
           << "\n  printed: " << testing::PrintToString(std::string(printed));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult printedAsListed(std::string_view printed, std::string_view inListingOrder,
                                         const LinesByPath& lines) {
  // Under a launcher the order of siblings need not be that of the listing read here, so only the
  // nesting and the lines themselves are compared.
  if (launcherInUse()) {
    return linesInSomePreOrder(printed, lines);
  }
  if (printed == inListingOrder) {
    return testing::AssertionSuccess();
  }
  // Given both ends, mismatch stops at the shorter text, so this also works when one is the
  // beginning of the other.
  const auto mismatch =
      std::mismatch(printed.begin(), printed.end(), inListingOrder.begin(), inListingOrder.end());
  const auto differs = static_cast<std::size_t>(mismatch.first - printed.begin());
  // Goes back to the start of the line that differs. Both texts are equal up to there, so one
  // offset serves both: for "F a\nF c\n" against "F a\nF b\n" they differ at 6, the newline is at
  // 3 and the line starts at 4.
  const std::size_t lineStart = printed.substr(0, differs).rfind('\n');
  const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  return testing::AssertionFailure()
         << "the output is not the lines in the listing's order; they differ first in "
         << "the line " << lineAt(printed, from) << ", where " << lineAt(inListingOrder, from)
         << " is expected\n  printed:  " << testing::PrintToString(std::string(printed))
         << "\n  expected: " << testing::PrintToString(std::string(inListingOrder));
}

// The entries have to be in listing order already, since their lines are joined as they come for
// the exact comparison.
testing::AssertionResult printedAsListed(std::string_view printed,
                                         const std::vector<TreeEntry>& entries,
                                         Verbosity verbosity) {
  return printedAsListed(printed, linesOf(entries, verbosity), linesByPath(entries, verbosity));
}

testing::AssertionResult inPreOrder(const std::vector<TreeEntry>& entries) {
  // The directories the next entry may be in: the one last met and those it is in.
  std::vector<std::string> open;
  for (const TreeEntry& entry : entries) {
    const std::string parent = parentPath(entry.path);
    // Leaves the directories that are finished. After sub, sub/inner and sub/inner/leaf, the entry
    // sub/k closes sub/inner and finds sub still open. An entry at the top closes them all.
    while (!open.empty() && open.back() != parent) {
      open.pop_back();
    }
    // The parent was not met before this entry, or was already left: sub, z, sub/k fails, because
    // z closed sub.
    if (!parent.empty() && open.empty()) {
      return testing::AssertionFailure() << testing::PrintToString(entry.path)
                                         << " does not follow its directory and what else is in it";
    }
    if (entry.isDirectory) {
      open.push_back(entry.path);
    }
  }
  return testing::AssertionSuccess();
}

// The order of a listing cannot be chosen, but a new name may change the place of an entry.
// Returns the name it has in the end, or nothing if listing or renaming fails or 200 names do not
// help; the entry then keeps the last name it got.
std::optional<std::string> renameUntilListed(
    const fs::path& directory, const std::string& name,
    const std::function<bool(const std::vector<std::string>& names, const std::string& name)>&
        wanted) {
  std::string current = name;
  for (int attempt = 1; attempt <= 200; ++attempt) {
    const auto names = listNamesInListingOrder(directory);
    if (!names) {
      return std::nullopt;
    }
    if (wanted(*names, current)) {
      return current;
    }
    // Built from the first name, so the names run away-1, away-2 and do not pile up suffixes. They
    // have to be free, since rename replaces an existing file.
    const std::string next = name + '-' + std::to_string(attempt);
    if (std::rename((directory / current).c_str(), (directory / next).c_str()) != 0) {
      return std::nullopt;
    }
    current = next;
  }
  return std::nullopt;
}

testing::AssertionResult plant(const fs::path& root, std::initializer_list<Planted> entries) {
  for (const Planted& entry : entries) {
    // A trailing slash marks a directory; it is cut off, and the contents given with it are
    // ignored. A directory has to be listed before what is in it, because mkdir does not make
    // missing parents.
    if (entry.path.ends_with('/')) {
      if (auto made = makeDirectory(root / entry.path.substr(0, entry.path.size() - 1)); !made) {
        return made;
      }
    } else if (auto written = writeFile(root / entry.path, entry.contents); !written) {
      return written;
    }
  }
  return testing::AssertionSuccess();
}

// Fails if the directory exists, so a fixture cannot be planted over an older one by mistake.
testing::AssertionResult makeDirectory(const fs::path& directory) {
  if (mkdir(directory.c_str(), 0755) != 0) {
    return failedWith("cannot make the directory " + directory.native());
  }
  return testing::AssertionSuccess();
}

// The target is stored as given and need not exist; a relative one counts from the link's
// directory, not from the current one.
testing::AssertionResult makeSymlink(const fs::path& target, const fs::path& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) {
    return failedWith("cannot make the link " + link.native() + " -> " + target.native());
  }
  return testing::AssertionSuccess();
}

// Unlike the mode given to mkdir, this one is not reduced by the umask. If the path is a link, the
// file it leads to is changed.
testing::AssertionResult changeMode(const fs::path& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) {
    return failedWith("cannot chmod " + path.native());
  }
  return testing::AssertionSuccess();
}

// Size and checksum are derived from the contents, so the three cannot disagree.
TreeEntry fileEntry(std::string path, std::string_view contents) {
  return TreeEntry{.path = std::move(path),
                   .isDirectory = false,
                   .size = contents.size(),
                   .crc = crcOf(contents),
                   .contents = std::string(contents)};
}

// The contents are absent and not merely empty, which tells a directory from an empty file.
TreeEntry directoryEntry(std::string path) {
  return TreeEntry{
      .path = std::move(path), .isDirectory = true, .size = 0, .crc = 0, .contents = std::nullopt};
}

// A path without a slash lies at the top. Directories are dropped as well, which leaves the files
// directly below the root.
std::vector<TreeEntry> topLevelFiles(const std::vector<TreeEntry>& entries) {
  std::vector<TreeEntry> files;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(files),
               [](const TreeEntry& entry) {
                 return !entry.isDirectory && entry.path.find('/') == std::string::npos;
               });
  return files;
}

std::vector<TreeEntry> placedUnder(const std::string& prefix, std::vector<TreeEntry> entries) {
  for (TreeEntry& entry : entries) {
    entry.path = prefix + '/' + entry.path;
  }
  return entries;
}

// Drops the entry and all that is below it. Because of the slash, removing "sub" takes "sub/k"
// along but leaves "sub2".
std::vector<TreeEntry> without(std::vector<TreeEntry> entries, const std::string& path) {
  std::erase_if(entries, [&](const TreeEntry& entry) {
    return entry.path == path || entry.path.starts_with(path + '/');
  });
  return entries;
}

std::vector<std::string> pathsOf(const std::vector<TreeEntry>& entries) {
  std::vector<std::string> paths;
  for (const TreeEntry& entry : entries) {
    paths.push_back(entry.path);
  }
  return paths;
}

// The result points into `listing` and is valid only as long as its entries are; it is null when
// no entry has the path.
const ArchiveEntry* findEntry(const ArchiveListing& listing, std::string_view path) {
  for (const ArchiveEntry& entry : listing.entries) {
    if (entry.path == path) {
      return &entry;
    }
  }
  return nullptr;
}

std::string compressed(std::string_view data, int level) {
  // compressBound gives the largest size the result can have. compress2 then sets `size` to the
  // real one, and the buffer is cut down to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                               reinterpret_cast<const Bytef*>(data.data()),
                               static_cast<uLong>(data.size()), level);
  if (status != Z_OK) {
    // The failure is recorded without ending the test, and the caller goes on with an empty
    // string.
    ADD_FAILURE() << "compress2 failed with " << status;
    return {};
  }
  out.resize(size);
  return out;
}

testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  // Both have to be at their end. "abc" against "abcd" stops with only the first at its end and is
  // reported as differing at offset 3.
  if (a == actual.end() && e == expected.end()) {
    return testing::AssertionSuccess();
  }
  const auto offset = static_cast<std::size_t>(a - actual.begin());
  return testing::AssertionFailure()
         << "the bytes differ first at offset " << offset << " (" << actual.size() << " bytes, "
         << expected.size() << " expected)\n  actual:   " << hexAround(actual, offset)
         << "\n  expected: " << hexAround(expected, offset);
}

ProcessResult pack(const std::vector<std::string>& arguments, RunOptions options) {
  // A caller's own limit is kept; the default only makes sure that no run started here is without
  // one.
  if (!options.timeout) {
    options.timeout = runGuard;
  }
  return runVadero(arguments, options);
}

// Meant to be appended to an option such as "-cr"; normal verbosity has no letter and leaves it as
// it is.
std::string verbosityLetter(Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return "s";
    case Verbosity::normal: return "";
    case Verbosity::verbose: return "v";
  }
  return {};
}

ScratchTree::ScratchTree() { makeTarget(); }

ScratchTree::ScratchTree(const fs::path& parent) : scratch_(parent) { makeTarget(); }

void ScratchTree::makeTarget() const {
  // A constructor has no result to return, so the failure is recorded and the test goes on to its
  // first use of the target.
  if (auto made = makeDirectory(target()); !made) {
    ADD_FAILURE() << made.message();
  }
}

}  // namespace vadero::test::e2e
