/*
 * Turns a directory on disk into a list of entries with sizes and checksums, builds lists of the
 * same kind by hand, and compares two such lists. readDiskTree hands walkTree a callback that runs
 * addEntry for each entry, which streams a regular file through readFileEntry. Errors travel back
 * as text, with an empty string for success, and the first one ends the walk. sameEntries sorts
 * its own copies, so the callers' lists keep their order. treeAt is a separate route through
 * std::filesystem that records links instead of refusing them.
 */
#include "tests/support/tree.hpp"

#include "tests/support/escape.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/tree_walk.hpp"
#include "tests/support/unique_fd.hpp"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace vadero::test {
namespace {

constexpr std::size_t readChunk = 1 << 20;
constexpr std::size_t printedContents = 40;

// Adds to entry.size and entry.contents instead of setting them, so the entry must come in with
// size 0 and, when keepContents is set, with contents already holding a string.
std::string readFileEntry(const detail::WalkEntry& walked, bool keepContents, TreeEntry& entry) {
  const std::string name(walked.name);
  // Opening one name relative to the parent's descriptor keeps the call within PATH_MAX at any
  // depth. O_NOFOLLOW makes it fail if the name has become a symbolic link since the walk listed
  // it.
  detail::UniqueFd fd(openat(walked.parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return detail::systemError("cannot open " + entry.path);
  }
  std::vector<char> buffer(readChunk);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
    // A signal arrived before any byte was read, so trying again loses nothing.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return detail::systemError("cannot read " + entry.path);
    }
    if (got == 0) {
      break;
    }
    // The running value goes back in, so the result does not depend on how read splits the file.
    // One read gives at most readChunk bytes, which fits uInt.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    entry.size += static_cast<std::uint64_t>(got);
    if (keepContents) {
      entry.contents->append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  entry.crc = static_cast<std::uint32_t>(crc);
  return {};
}

std::string addEntry(const detail::WalkEntry& walked, bool keepContents,
                     std::vector<TreeEntry>& entries) {
  TreeEntry entry{.path = std::string(walked.path),
                  .isDirectory = walked.kind == detail::EntryKind::directory,
                  .size = 0,
                  .crc = 0,
                  .contents = std::nullopt};
  // The error text stops the whole walk; entries added earlier stay in the list.
  if (walked.kind == detail::EntryKind::other) {
    return entry.path + " is neither a regular file nor a directory";
  }
  if (walked.kind == detail::EntryKind::file) {
    // The string is created before reading, so an empty file ends up with empty contents rather
    // than none, as fileEntry builds it.
    if (keepContents) {
      entry.contents.emplace();
    }
    if (auto error = readFileEntry(walked, keepContents, entry); !error.empty()) {
      return error;
    }
  }
  // Reached only after a complete read, so a file that failed halfway is never listed.
  entries.push_back(std::move(entry));
  return {};
}

void sortByPath(std::vector<TreeEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
}

// "d/e/f" gives "d/e"; a name without a slash gives "", which stands for the root.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

void PrintTo(const TreeEntry& entry, std::ostream* out) {
  *out << '"' << detail::escaped(entry.path) << '"';
  if (entry.isDirectory) {
    *out << " (directory)";
    return;
  }
  *out << " (file, " << entry.size << " bytes, crc " << std::hex << entry.crc << std::dec;
  if (entry.contents) {
    // The cut is made before escaping, so it counts bytes of the file: 102 bytes print as the
    // first 40 followed by an ellipsis, and 40 bytes print whole.
    const std::string_view contents(*entry.contents);
    *out << ", contents \"" << detail::escaped(contents.substr(0, printedContents))
         << (contents.size() > printedContents ? "\"..." : "\"");
  }
  *out << ')';
}

DiskTree readDiskTree(const std::filesystem::path& root, const DiskTreeOptions& options) {
  DiskTree tree;
  const detail::TreeWalk walk{.visit =
                                  [&](const detail::WalkEntry& walked) {
                                    return addEntry(walked, options.keepContents, tree.entries);
                                  },
                              .leave = {},
                              .recurse = options.recurse,
                              .makeAccessible = false};
  // The callback refers to options and tree, which is fine because the walk is over before this
  // function returns.
  tree.error = detail::walkTree(root, walk);
  return tree;
}

testing::AssertionResult sameEntries(std::vector<TreeEntry> actual,
                                     std::vector<TreeEntry> expected) {
  sortByPath(actual);
  sortByPath(expected);
  std::ostringstream problems;
  auto a = actual.begin();
  auto e = expected.begin();
  // A merge of two sorted lists. With actual a, c and expected a, b: the two a's pair up, b sorts
  // before c and is missing, then expected is used up and c is unexpected. A path listed twice on
  // one side only pairs once, and the second copy is reported.
  while (a != actual.end() || e != expected.end()) {
    if (e == expected.end() || (a != actual.end() && a->path < e->path)) {
      problems << "\n  unexpected: " << testing::PrintToString(*a++);
    } else if (a == actual.end() || e->path < a->path) {
      problems << "\n  missing:    " << testing::PrintToString(*e++);
    } else {
      // Compares every field, so an entry read without its contents differs from one that has them
      // even when size and crc agree.
      if (*a != *e) {
        problems << "\n  different:  " << testing::PrintToString(*a) << ", expected "
                 << testing::PrintToString(*e);
      }
      ++a;
      ++e;
    }
  }
  if (problems.str().empty()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the entries differ:" << problems.str();
}

testing::AssertionResult parentsPrecedeChildren(const std::vector<TreeEntry>& entries) {
  std::unordered_set<std::string> directoriesSeen;
  for (const TreeEntry& entry : entries) {
    const std::string parent = parentOf(entry.path);
    // Only directories enter the set, so a file listed under the parent's path does not count.
    // Looking one step up is enough, because the parent had to pass the same check before it was
    // inserted.
    if (!parent.empty() && !directoriesSeen.contains(parent)) {
      return testing::AssertionFailure()
             << '"' << entry.path << "\" is not preceded by its directory \"" << parent << '"';
    }
    if (entry.isDirectory) {
      directoriesSeen.insert(entry.path);
    }
  }
  return testing::AssertionSuccess();
}

std::uint32_t crcOf(std::string_view bytes) {
  uLong crc = crc32(0, nullptr, 0);
  while (!bytes.empty()) {
    // zlib takes the length as a uInt, so longer input goes through in pieces of at most 2^30
    // bytes.
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1U << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t crcOfZeros(std::uint64_t size) {
  // From the crc32 of 1, 2, 4, ... zero bytes, joined with crc32_combine.
  const Bytef zero = 0;
  uLong power = crc32(crc32(0, nullptr, 0), &zero, 1);  // of 2^k zero bytes, from k = 0
  uLong crc = crc32(0, nullptr, 0);
  // Goes through the binary digits of size. For 5, which is 4 + 1, the crc of one zero byte is
  // joined first, 2 is skipped, and the crc of four is joined after it. Size 0 leaves the crc of
  // no bytes.
  for (std::uint64_t length = 1; length <= size; length <<= 1) {
    if ((size & length) != 0) {
      crc = crc32_combine(crc, power, static_cast<z_off_t>(length));
    }
    // Joining a run of zeros to itself doubles it, so power keeps describing the length of the
    // next round.
    power = crc32_combine(power, power, static_cast<z_off_t>(length));
  }
  return static_cast<std::uint32_t>(crc);
}

TreeEntry fileEntry(std::string path, std::string_view contents) {
  return TreeEntry{.path = std::move(path),
                   .isDirectory = false,
                   .size = contents.size(),
                   .crc = crcOf(contents),
                   .contents = std::string(contents)};
}

TreeEntry directoryEntry(std::string path) {
  return TreeEntry{
      .path = std::move(path), .isDirectory = true, .size = 0, .crc = 0, .contents = std::nullopt};
}

std::vector<TreeEntry> topLevelFiles(const std::vector<TreeEntry>& entries) {
  std::vector<TreeEntry> files;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(files),
               [](const TreeEntry& entry) {
                 return !entry.isDirectory && entry.path.find('/') == std::string::npos;
               });
  return files;
}

// The prefix gets no entry of its own, so parentsPrecedeChildren rejects a non-empty result until
// directoryEntry(prefix) is put in front.
std::vector<TreeEntry> placedUnder(const std::string& prefix, std::vector<TreeEntry> entries) {
  for (TreeEntry& entry : entries) {
    entry.path = prefix + '/' + entry.path;
  }
  return entries;
}

std::vector<TreeEntry> without(std::vector<TreeEntry> entries, const std::string& path) {
  std::erase_if(entries, [&](const TreeEntry& entry) {
    // The slash keeps neighbours that merely start alike: removing "d" takes "d/b" but leaves
    // "d.txt".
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

DiskMap treeAt(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  DiskMap tree;
  std::error_code error;
  // The status is that of the root itself, not of a link's target, so a dangling link counts as
  // existing and then shows up under "(error)" when it cannot be listed.
  if (!fs::exists(fs::symlink_status(root, error))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().lexically_relative(root).generic_string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[path] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      // The slash tells an empty directory from an empty file, since both have the value "".
      tree[path + "/"] = "";
    } else if (fs::is_regular_file(status)) {
      tree[path] = readFile(it->path()).value_or("(unreadable)");
    } else {
      tree[path] = "?";
    }
  }
  // A failed step ends the loop; the extra key keeps a partial listing from passing for a complete
  // one.
  if (error) tree["(error)"] = error.message();
  return tree;
}

}  // namespace vadero::test
