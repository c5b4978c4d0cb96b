/*
 * Makes small trees, works out from the disk what a packing run should print and store, and
 * compares that with what the run did. packableEntries reads a tree into entries; entryLines turns
 * these into expected output, and archiveHolds matches them against an archive read back.
 * takeSnapshot turns each thing it walks below a root into a line of text, so that unchanged only
 * has to compare two maps of strings. A snapshot or a list of entries describes the disk at the
 * moment of the call, so the "before" side has to be taken ahead of the run. The umask that
 * UmaskScope changes is the one piece of process-wide state.
 */
#include "tests/e2e/cli/cli_test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace vadero::test::cli {

// The first piece is a std::string because two bare literals cannot be joined with +. The blanks
// at the ends of some lines are part of the text, so an editor that trims them would break an
// exact comparison.
const std::string usageText =
    std::string("vadero 0.0.1.0 \n") +
    "  A tool that creates compressed RAZOZOZU files using zlib.\n" +
    "  Written by the vadero authors.\n" + "\n" + "  " + "  " + "\n" + "Usage:\n" +
    "  vadero -<options> <pak-file> [target-dir]\n" + "\n" + "Options:\n" +
    "  c : compress files into <pak-file> (default: current directory)\n" +
    "  l : only list files, don't actually write to disk\n" +
    "  r : recurse into subdirectories\n" +
    "  f : assume 'yes' on all questions (e.g. overwrite file?)\n" +
    "  s : suppress all output except interactive warnings\n" + "  n : normal output (default)\n" +
    "  v : verbose output\n" + "0..9: compression - 0=none, 1=fast, 9=best (default: 6)\n" + "\n" +
    "Examples:\n" + "  vadero -c myrazaruv.pak modstuff \n" +
    "   --> compresses every file in directory modstuff into myrazaruv.pak\n" +
    "  vadero -cr9 myrazaruv.pak\n" +
    "   --> compresses current directory, files, and all subdirectories with\n" +
    "       best compression ratio into the file called myrazaruv.pak\n" +
    "  vadero -lv myrazaruv.pak modstuff \n" +
    "   --> verbosely lists the files and steps of compression, but writes\n" +
    "       no data to disk\n";

// "RAZOZOZU", the table's offset (20, just past the header), a zero word, a root count of 0.
const std::string emptyArchive(
    "RAZOZOZU"
    "\0\0\0\0"
    "\0\0\0\x14"
    "\0\0\0\0"
    "\0\0\0\0",
    24);

// Ends at the colon, with no blank or newline, so whatever is printed next follows on the same
// line.
std::string question(std::string_view archiveName) {
  return std::string(archiveName) + " already exists. Overwrite? (y/n/a):";
}

// Looks for letters anywhere in the word, and 's' beats 'v' in either order: "-csv" and "-cvs" are
// silent, "-cv" is verbose, "-c9" is normal. Pass only the option word, since an archive name
// could hold these letters too.
Verbosity verbosityOf(std::string_view optionWord) {
  if (optionWord.find('s') != std::string_view::npos) {
    return Verbosity::silent;
  }
  return optionWord.find('v') != std::string_view::npos ? Verbosity::verbose : Verbosity::normal;
}

// Works through the nodes in order and stops at the first failure, leaving what was made so far. A
// directory is made one level at a time, so {"d/"} has to stand before {"d/f", "x"}.
testing::AssertionResult makeTree(const fs::path& root, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (node.path.ends_with('/')) {
      std::error_code error;
      // create_directory returns false without an error when the directory is already there, so a
      // node given twice is a failure as well.
      if (!fs::create_directory(root / node.path.substr(0, node.path.size() - 1), error) || error) {
        return testing::AssertionFailure()
               << "cannot make the directory " << node.path << ": " << error.message();
      }
    } else if (auto written = writeFile(root / node.path, node.contents); !written) {
      return written;
    }
  }
  return testing::AssertionSuccess();
}

// Checks status, output and standard error without stopping at the first mismatch, so that one
// failed run shows all that differs.
testing::AssertionResult endedWith(const ProcessResult& result, int status, std::string_view out) {
  auto failure = testing::AssertionFailure();
  bool failed = false;
  if (!result.exitedWith(status)) {
    failure << result.exitedWith(status).message() << "\n";
    failed = true;
  }
  if (result.out != out) {
    // PrintToString quotes the text and escapes control characters, which makes a missing newline
    // or a stray byte visible.
    failure << "standard output is\n  " << testing::PrintToString(result.out)
            << "\nbut should be\n  " << testing::PrintToString(std::string(out)) << "\n";
    failed = true;
  }
  if (!result.err.empty()) {
    failure << "standard error is not empty: " << testing::PrintToString(result.err) << "\n";
    failed = true;
  }
  return failed ? failure : testing::AssertionSuccess();
}

// A tree that cannot be read marks the running test as failed and yields no entries, so the caller
// goes on but cannot pass.
std::vector<TreeEntry> packableEntries(const fs::path& root, bool recurse,
                                       const std::vector<std::string>& leftOut) {
  DiskTree tree = readDiskTree(root, {.recurse = recurse, .keepContents = true});
  if (!tree.ok()) {
    ADD_FAILURE() << "cannot read the tree " << root << ": " << tree.error;
    return {};
  }
  const auto isLeftOut = [&](const TreeEntry& entry) {
    if (!recurse && entry.isDirectory) {
      return true;
    }
    return std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& path) {
      // The added "/" keeps the match to whole names: leaving out "sub" drops "sub" and "sub/x"
      // but keeps "subway".
      return entry.path == path || entry.path.starts_with(path + "/");
    });
  };
  std::erase_if(tree.entries, isLeftOut);
  if (launcherInUse()) {
    // Pre-order with each directory's entries by name: comparing the paths one name at
    // a time puts a directory's contents right after it and orders siblings by name.
    const auto names = [](const std::string& path) {
      // Plain string order would not do: '-' sorts before '/', so "a-b" would come between "a" and
      // "a/x". Split into names, {"a", "x"} sorts before {"a-b"}, as "a" is less than "a-b".
      std::vector<std::string> components;
      for (const auto& component : fs::path(path)) {
        components.push_back(component.string());
      }
      return components;
    };
    std::stable_sort(
        tree.entries.begin(), tree.entries.end(),
        [&](const TreeEntry& a, const TreeEntry& b) { return names(a.path) < names(b.path); });
  }
  return tree.entries;
}

// Only the last component is printed. A 5-byte file "d/b" gives "F b" at normal verbosity and
// "FILE : b : (5 bytes)" when verbose.
std::string entryLines(const std::vector<TreeEntry>& entries, Verbosity verbosity) {
  std::string lines;
  if (verbosity == Verbosity::silent) {
    return lines;
  }
  for (const TreeEntry& entry : entries) {
    const auto slash = entry.path.rfind('/');
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    if (verbosity == Verbosity::normal) {
      lines += (entry.isDirectory ? "D " : "F ") + name + "\n";
    } else if (entry.isDirectory) {
      lines += "DIRECTORY : " + name + "\n";
    } else {
      lines += "FILE : " + name + " : (" + std::to_string(entry.size) + " bytes)\n";
    }
  }
  return lines;
}

testing::AssertionResult wellFormed(const fs::path& archive) {
  const ArchiveListing listing = readArchive(archive, {.keepContents = false});
  if (!listing.ok()) {
    return testing::AssertionFailure()
           << archive << " is not a well-formed archive: " << listing.error;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult archiveHolds(const fs::path& archive,
                                      const std::vector<TreeEntry>& expected, bool keepContents) {
  const ArchiveListing listing = readArchive(archive, {.keepContents = keepContents});
  if (!listing.ok()) {
    return testing::AssertionFailure()
           << archive << " is not a well-formed archive: " << listing.error;
  }
  // The caller's entries are const, so contents are cleared on a copy. They have to go when the
  // archive is read without contents, so that both sides are compared on the same terms.
  std::vector<TreeEntry> wanted = expected;
  if (!keepContents) {
    for (TreeEntry& entry : wanted) {
      entry.contents.reset();
    }
  }
  if (auto same = sameEntries(treeOf(listing), wanted); !same) {
    return testing::AssertionFailure() << archive << ": " << same.message();
  }
  return testing::AssertionSuccess();
}

namespace {

// Uses lstat, so a link is described itself and not what it points to. A failure becomes part of
// the text instead of stopping the walk, and so compares like any other state.
std::string describeEntry(const fs::path& path, DirectoryTimes directoryTimes) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return "cannot be looked at";
  }
  std::ostringstream text;
  char mode[8];
  // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions. That
  // is four octal digits at most, such as 0644, which fit the buffer.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  const bool directory = S_ISDIR(status.st_mode);
  text << (directory                  ? "directory"
           : S_ISREG(status.st_mode)  ? "file"
           : S_ISLNK(status.st_mode)  ? "link"
           : S_ISFIFO(status.st_mode) ? "fifo"
                                      : "other")
       << " mode " << mode << " owner " << status.st_uid << ":" << status.st_gid;
  // A directory's size is the file system's own bookkeeping and says nothing about its entries, so
  // it is left out.
  if (!directory) {
    text << " size " << status.st_size;
  }
  if (!directory || directoryTimes == DirectoryTimes::compared) {
    // The nanoseconds are not padded: 5 s and 7 ns reads "5.7", while 5 s and 700000000 ns reads
    // "5.700000000". The text is only compared, never read as a number.
    text << " mtime " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
  }
  if (S_ISREG(status.st_mode)) {
    const auto contents = readFile(path);
    if (!contents) {
      text << " unreadable";
    } else {
      // std::hex stays set on the stream, so a number added after the checksum would come out in
      // hexadecimal too.
      text << " crc " << std::hex
           << crc32(0, reinterpret_cast<const Bytef*>(contents->data()),
                    static_cast<uInt>(contents->size()));
    }
  }
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    text << " to " << fs::read_symlink(path, error);
  }
  return text.str();
}

}  // namespace

Snapshot takeSnapshot(const fs::path& root, DirectoryTimes directoryTimes) {
  Snapshot snapshot;
  // The iterator below does not visit the root itself, so it is added here under ".".
  snapshot["."] = describeEntry(root, directoryTimes);
  std::error_code error;
  // The walk does not enter directories through links. An error ends the loop and is reported
  // after it, so a partial snapshot never goes unnoticed.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    snapshot[fs::relative(it->path(), root).generic_string()] =
        describeEntry(it->path(), directoryTimes);
  }
  if (error) {
    ADD_FAILURE() << "cannot walk " << root << ": " << error.message();
  }
  return snapshot;
}

Snapshot backdatedSnapshot(const fs::path& root, DirectoryTimes directoryTimes) {
  // The first element is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time.
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                             {.tv_sec = 1'000'000'000, .tv_nsec = 0}};
  const auto backdate = [&](const fs::path& path) {
    // AT_SYMLINK_NOFOLLOW sets the time of a link itself, the one describeEntry records, and
    // leaves its target alone.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      ADD_FAILURE() << "cannot set the time of " << path << ": " << std::strerror(errno);
    }
  };
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    backdate(it->path());
  }
  backdate(root);
  // Taken only after all the times are set, so that it records the old times and not those it
  // replaced.
  return takeSnapshot(root, directoryTimes);
}

// Both snapshots need the same DirectoryTimes, or each directory would show as changed. The first
// loop finds what is gone or different, the second what is new.
testing::AssertionResult unchanged(const Snapshot& before, const Snapshot& after) {
  std::ostringstream problems;
  for (const auto& [path, description] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      problems << "\n  gone:    " << path << " (" << description << ")";
    } else if (found->second != description) {
      problems << "\n  changed: " << path << ": " << description << " -> " << found->second;
    }
  }
  for (const auto& [path, description] : after) {
    if (!before.contains(path)) {
      problems << "\n  new:     " << path << " (" << description << ")";
    }
  }
  if (problems.str().empty()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the disk changed:" << problems.str();
}

std::vector<std::string> temporaryFilesFor(const fs::path& directory,
                                           std::string_view archiveBase) {
  const std::string stem = "." + std::string(archiveBase) + ".";
  std::vector<std::string> found;
  for (const std::string& name : namesIn(directory)) {
    // For "x.pak" the stem ".x.pak." has 7 characters, so a match has 13. Which six characters end
    // the name is not checked.
    if (name.size() == stem.size() + 6 && name.starts_with(stem)) {
      found.push_back(name);
    }
  }
  return found;
}

std::vector<std::string> namesIn(const fs::path& directory) {
  return listNames(directory).value_or(std::vector<std::string>{});
}

ProcessResult runVaderoThenCat(const std::vector<std::string>& arguments,
                               const RunOptions& options) {
  const std::vector<std::string> vadero = vaderoCommand();
  // Without this check the shell would run the first argument as if it were the program.
  if (vadero.empty()) {
    ProcessResult notRun;
    notRun.error = "the path of vadero is unknown";
    return notRun;
  }
  // The word "sh" fills $0, so "$@" is vadero's words exactly as given, blanks included. The
  // status is saved before cat replaces $? with its own.
  std::vector<std::string> command{"/bin/sh", "-c", "\"$@\"; status=$?; cat; exit $status", "sh"};
  for (const std::string& word : vadero) {
    command.push_back(word);
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, options);
}

// umask sets the new mask and returns the old one in a single call. The mask belongs to the whole
// process, so other threads that create files meanwhile are affected too.
UmaskScope::UmaskScope(mode_t mask) : previous_(umask(mask)) {}

UmaskScope::~UmaskScope() { umask(previous_); }

char processState(pid_t pid) {
  // In "7 (sh) S 1" the last ')' is at 5 and the state at 7. The last one is sought because a
  // process name may itself contain ')'.
  const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat ? stat->rfind(')') : std::string::npos;
  // npos is tested first, as npos + 2 would wrap round to 1; the same test keeps an unread file
  // from being dereferenced.
  return nameEnd != std::string::npos && nameEnd + 2 < stat->size() ? (*stat)[nameEnd + 2] : '?';
}

// -1 cannot be mistaken for permissions, which run from 0 to 07777.
int permissionsOf(const fs::path& file) {
  struct stat status {};
  if (lstat(file.c_str(), &status) != 0) {
    return -1;
  }
  return static_cast<int>(status.st_mode & 07777);
}

}  // namespace vadero::test::cli
