/*
 * Makes, inspects and removes the real files that tests work on: scratch directories, planted
 * trees, links, devices and large generated files. The internal helpers give an error text that is
 * empty on success, and most of the public functions turn it into an AssertionResult. A ScratchDir
 * makes its directory when constructed and takes it away through removeTree when destroyed, so
 * what a test plants inside goes with it. Generated contents come from fixed seeds or plain
 * counting and are the same in every run.
 */
#include "tests/support/fixtures.hpp"

#include "tests/support/process.hpp"
#include "tests/support/tree.hpp"
#include "tests/support/tree_walk.hpp"
#include "tests/support/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace vadero::test {
namespace {

testing::AssertionResult failure(const std::string& error) {
  return testing::AssertionFailure() << error;
}

// Turns the convention of the helpers, where an empty text means success, into a gtest result.
testing::AssertionResult successUnless(const std::string& error) {
  return error.empty() ? testing::AssertionSuccess() : failure(error);
}

// The visitor of removeTree. It unlinks by name relative to the open parent, so the length of the
// whole path does not matter, and a symbolic link goes without its target being touched.
std::string removeEntry(const detail::WalkEntry& entry) {
  if (entry.kind == detail::EntryKind::directory) {
    return {};  // removed on the way back up, once empty
  }
  // Copied because a string_view need not end in a NUL, which the system call needs.
  const std::string name(entry.name);
  if (unlinkat(entry.parentFd, name.c_str(), 0) != 0) {
    return detail::systemError("cannot remove " + std::string(entry.path));
  }
  return {};
}

// Runs as the walk leaves a directory. AT_REMOVEDIR succeeds only on an empty one, so the entries
// inside must have gone before.
std::string removeEmptyDirectory(int parentFd, std::string_view name) {
  const std::string owned(name);
  if (unlinkat(parentFd, owned.c_str(), AT_REMOVEDIR) != 0) {
    return detail::systemError("cannot remove the directory " + owned);
  }
  return {};
}

// Changes the owner of a symbolic link itself, never of what it points at, which could lie outside
// the tree.
std::string giveEntryToNobody(const detail::WalkEntry& entry) {
  const std::string name(entry.name);
  if (fchownat(entry.parentFd, name.c_str(), nobodyId, nobodyId, AT_SYMLINK_NOFOLLOW) != 0) {
    return detail::systemError("cannot chown " + std::string(entry.path));
  }
  return {};
}

// write may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest. An interrupted call is repeated. After an error the part already written stays in the
// file.
std::string writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return detail::systemError("cannot write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// An existing file is emptied and keeps its mode; a new one gets 0644 less the umask. The caller
// must check valid().
detail::UniqueFd createTruncated(const std::filesystem::path& file) {
  return detail::UniqueFd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// The overload with an error_code does not throw, for instance when TMPDIR names something that is
// not a directory; /tmp is used then.
std::filesystem::path systemTempDir() {
  std::error_code error;
  const auto directory = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : directory;
}

// Numbered lines with tabs, blanks and CR LF: text that compresses well, but not to nothing.
std::string someText(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + ": packed " + std::to_string(line * 7919 % 1000) +
            " times, with tabs\tand blanks  \r\n";
  }
  // The loop stops at or past the size, so the last line is usually cut short to hit it exactly.
  text.resize(size);
  return text;
}

}  // namespace

ScratchDir::ScratchDir() : ScratchDir(systemTempDir()) {}

ScratchDir::ScratchDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X in place, so it needs a string of its own to write to, which
  // afterwards holds the real path.
  std::string pattern = (parent / "vadero-test-XXXXXX").native();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(("vadero tests: cannot make a scratch directory in " + parent.native()).c_str());
    // A constructor cannot return a failure, and without its directory a test would work on an
    // empty path, so the whole program stops.
    std::abort();
  }
  path_ = pattern;
}

// A directory that cannot be removed fails the test that used it but does not throw, since this is
// a destructor.
ScratchDir::~ScratchDir() {
  if (auto removed = removeTree(path_); !removed) {
    ADD_FAILURE() << "the scratch directory " << path_ << " is left behind: " << removed.message();
  }
}

// The directory itself is changed by the first call and its entries by the walk. Giving files to
// another user needs root or CAP_CHOWN. Entries made afterwards belong to their maker again, so
// call this after planting.
testing::AssertionResult ScratchDir::giveToNobody() const {
  if (chown(path_.c_str(), nobodyId, nobodyId) != 0) {
    return failure(detail::systemError("cannot chown " + path_.native()));
  }
  return successUnless(detail::walkTree(
      path_, {.visit = giveEntryToNobody, .leave = {}, .recurse = true, .makeAccessible = false}));
}

ScratchTree::ScratchTree() { makeTarget(); }

ScratchTree::ScratchTree(const std::filesystem::path& parent) : scratch_(parent) { makeTarget(); }

// Called from both constructors, so a failure is only recorded and the test body still runs.
void ScratchTree::makeTarget() const {
  if (auto made = makeDirectory(target()); !made) {
    ADD_FAILURE() << made.message();
  }
}

// Plants the neighbour that outsideUntouched later compares, so its name and contents must be the
// same in both places.
ExtractionScratch::ExtractionScratch() {
  EXPECT_TRUE(makeDirectory(outside()));
  EXPECT_TRUE(writeFile(outside() / "keep.txt", "outside the directory"));
}

testing::AssertionResult ExtractionScratch::write(std::string_view archive) const {
  // `this->` is needed because the parameter hides the member function of the same name.
  return writeFile(this->archive(), archive);
}

// Fails if "out" already exists, because makeDirectory does not accept an existing directory.
testing::AssertionResult ExtractionScratch::plantOut(const std::vector<Planted>& entries) const {
  if (auto made = makeDirectory(out()); !made) return made;
  return plant(out(), entries);
}

// Checks two things: nothing but the three known names lies in the root, and "outside" holds
// exactly the file the constructor put there. A missing "out" or archive is accepted, and the
// contents of those two are not looked at.
testing::AssertionResult ExtractionScratch::outsideUntouched() const {
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(root())) {
    const std::string name = entry.path().filename().string();
    if (name != "archive.pak" && name != "out" && name != "outside") {
      return testing::AssertionFailure() << "left outside the directory: " << name;
    }
  }
  const DiskMap outsideTree = treeAt(outside());
  if (outsideTree != DiskMap{{"keep.txt", "outside the directory"}}) {
    return testing::AssertionFailure()
           << "the neighbour changed: " << testing::PrintToString(outsideTree);
  }
  return testing::AssertionSuccess();
}

// Prefers shared memory when it really is a tmpfs, where the holes of a sparse file take no space,
// and otherwise falls back to the usual temporary directory.
std::filesystem::path sparseFriendlyTempDir() {
  constexpr const char* sharedMemory = "/dev/shm";
  struct statfs status {};
  const bool tmpfs = statfs(sharedMemory, &status) == 0 && status.f_type == TMPFS_MAGIC;
  // Making entries in a directory needs both write and search permission on it.
  return tmpfs && access(sharedMemory, W_OK | X_OK) == 0 ? sharedMemory : systemTempDir();
}

// The walk empties the tree from the bottom up, and the root is then removed by its own call,
// which fails if anything is still inside.
testing::AssertionResult removeTree(const std::filesystem::path& root) {
  const std::string error = detail::walkTree(root, {.visit = removeEntry,
                                                    .leave = removeEmptyDirectory,
                                                    .recurse = true,
                                                    .makeAccessible = true});
  if (!error.empty()) {
    return failure(error);
  }
  if (rmdir(root.c_str()) != 0) {
    return failure(detail::systemError("cannot remove " + root.native()));
  }
  return testing::AssertionSuccess();
}

// The reason is worded only here, so call this straight after the system call, before another one
// can change errno.
testing::AssertionResult systemCall(bool succeeded, std::string_view what) {
  return succeeded ? testing::AssertionSuccess() : failure(detail::systemError(what));
}

// A path ending in '/' is a directory and its contents are ignored; other paths are files. Parents
// are not made on the way, so a directory must stand before what lies in it. Stops at the first
// failure and leaves what was made so far.
testing::AssertionResult plant(const std::filesystem::path& root,
                               const std::vector<Planted>& entries) {
  for (const Planted& entry : entries) {
    if (entry.path.ends_with('/')) {
      // "dir/sub/" is made as "dir/sub".
      if (auto made = makeDirectory(root / entry.path.substr(0, entry.path.size() - 1)); !made) {
        return made;
      }
    } else if (auto written = writeFile(root / entry.path, entry.contents); !written) {
      return written;
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult plantSmallTree(const std::filesystem::path& root,
                                        const std::vector<Planted>& more) {
  std::vector<Planted> entries = {
      {"dir/", ""}, {"dir/a.txt", "alpha"}, {"dir/sub/", ""}, {"dir/sub/b.txt", "beta"}};
  // The extra entries come last, so they may lie in "dir/" or "dir/sub/". A file named again is
  // overwritten, but a directory named again is a failure.
  entries.insert(entries.end(), more.begin(), more.end());
  return plant(root, entries);
}

testing::AssertionResult plantVariedTree(const std::filesystem::path& root) {
  using namespace std::string_view_literals;
  // Names of more than 255 bytes, which a record could not hold, cannot be made on Linux
  // (NAME_MAX is 255): the longest name that can exist stands in, for a file and a directory.
  const std::string longestFileName(255, 'f');
  const std::string longestDirectoryName(255, 'd');
  // A Windows build sees names as UTF-16, which cannot carry bytes that are not UTF-8 (wine
  // shows it none): under a launcher the name of high bytes is ASCII.
  const bool launcher = launcherInUse();
  const std::string blankName = "na\xc3\xafve name with blanks.txt";
  // Without a launcher this starts empty and the loop below fills it with the 128 bytes from 0x80
  // to 0xFF, a valid name on Linux but not valid UTF-8.
  std::string highBytesName = launcher ? "high bytes under a launcher" : "";
  for (int byte = 0x80; !launcher && byte <= 0xFF; ++byte) {
    highBytesName += static_cast<char>(byte);
  }
  // Directories stand before their contents, as plant needs. The literal with line ends carries
  // the sv suffix because it has NUL bytes inside, at which a plain C string would end.
  std::vector<Planted> entries = {
      {"empty", ""},
      {".hidden", "a name beginning with a dot"},
      {"..two dots", "two of them"},
      {"line-ends.bin",
       std::string("\r\n\x1a\r\x0a\x1a\0 after a NUL\r\n\x1a\r\0 and after a CR\n"sv)},
      {blankName, "UTF-8 and blanks in a name"},
      {highBytesName, "a name of bytes 0x80 to 0xFF"},
      {longestFileName, "the longest name a record holds"},
      {longestDirectoryName + "/", ""},
      {longestDirectoryName + "/inside", "below the longest name"},
      {"empty-dir/", ""},
      {"nested/", ""},
      {"nested/a.txt", "one level down"},
      {"nested/empty-dir/", ""},
      {"nested/.hidden-dir/", ""},
      {"nested/.hidden-dir/deepest/", ""},
      {"nested/.hidden-dir/deepest/bottom.bin", PseudoRandomBytes(3).next(1000)},
      {"nested/.hidden-dir/empty", ""},
      // Text that takes several reads but compresses well; incompressible bytes of more than
      // one 256 KiB read and more than a 1 MiB output buffer at every level.
      {"nested/text.txt", someText(1'500'000)},
      {"random.bin", PseudoRandomBytes(5).next(3'000'000)}};
  // Sizes at the edge of a 256 KiB read: the end of the file falls just before, on and just
  // after the end of a read.
  constexpr std::size_t readSize = 256 * 1024;
  // One generator serves all four files, so their contents differ from each other but stay the
  // same from run to run.
  PseudoRandomBytes edgeBytes(9);
  // The sizes are 262,143, 262,144, 262,145 and 524,288 bytes, and they are part of the file
  // names.
  for (const std::size_t size : {readSize - 1, readSize, readSize + 1, 2 * readSize}) {
    entries.push_back({"edge-" + std::to_string(size), edgeBytes.next(size)});
  }
  return plant(root, entries);
}

// Makes one level only: the parent must exist, and an existing path is a failure. The mode is 0755
// less the umask.
testing::AssertionResult makeDirectory(const std::filesystem::path& directory) {
  return systemCall(mkdir(directory.c_str(), 0755) == 0,
                    "cannot make the directory " + directory.native());
}

// The target is stored as written and need not exist. A relative one is resolved from the
// directory of the link, not from the working directory.
testing::AssertionResult makeSymlink(const std::filesystem::path& target,
                                     const std::filesystem::path& link) {
  return systemCall(symlink(target.c_str(), link.c_str()) == 0,
                    "cannot make the link " + link.native() + " -> " + target.native());
}

// chmod follows symbolic links, so for a link the mode of its target changes. The umask plays no
// part here.
testing::AssertionResult changeMode(const std::filesystem::path& path, mode_t mode) {
  return systemCall(chmod(path.c_str(), mode) == 0, "cannot chmod " + path.native());
}

testing::AssertionResult makeFifo(const std::filesystem::path& path) {
  return systemCall(mkfifo(path.c_str(), 0644) == 0, "cannot make the FIFO " + path.native());
}

testing::AssertionResult makeSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL, which strcpy copies too, so a path exactly as
  // long as the array is already refused.
  if (path.native().size() >= sizeof address.sun_path) {
    return testing::AssertionFailure() << "the socket path " << path << " is too long";
  }
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    return systemCall(false, "cannot make a socket");
  }
  // bind is what creates the file, and the file stays after the descriptor is closed.
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // The result is made before close, which could replace the errno that bind left.
  auto result = systemCall(bound, "cannot bind a socket to " + path.native());
  close(fd);
  return result;
}

// Character device 1, 3 is /dev/null on Linux. Making a device needs root, hence the hint in the
// message.
testing::AssertionResult makeNullDevice(const std::filesystem::path& path) {
  return systemCall(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0,
                    "cannot make a device (as root) at " + path.native());
}

// Replaces the contents of an existing file. Empty `bytes` leave an empty file, which counts as
// success.
testing::AssertionResult writeFile(const std::filesystem::path& file, std::string_view bytes) {
  const detail::UniqueFd fd = createTruncated(file);
  if (!fd.valid()) {
    return failure(detail::systemError("cannot create " + file.native()));
  }
  return successUnless(writeAll(fd.get(), bytes));
}

// An empty file gives an empty string and a failure gives nullopt, so the two can be told apart.
// If a later read fails, what was read before is dropped.
std::optional<std::string> readFile(const std::filesystem::path& file) {
  const detail::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::nullopt;
  }
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      return contents;
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

// Sets the size without writing any data: the file reads as zeros, and on a file system with
// sparse files it takes almost no space.
testing::AssertionResult makeSparseFile(const std::filesystem::path& file, std::uint64_t size) {
  const detail::UniqueFd fd = createTruncated(file);
  if (!fd.valid()) {
    return failure(detail::systemError("cannot create " + file.native()));
  }
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return failure(detail::systemError("cannot set the size of " + file.native()));
  }
  return testing::AssertionSuccess();
}

// Goes down one descriptor at a time instead of building a path, so the chain can become deeper
// than PATH_MAX lets a single path be. A depth of 0 makes nothing, and `base` must exist.
testing::AssertionResult makeNestedDirs(const std::filesystem::path& base, std::size_t depth,
                                        std::string_view name) {
  const std::string component(name);
  detail::UniqueFd fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return failure(detail::systemError("cannot open " + base.native()));
  }
  for (std::size_t level = 1; level <= depth; ++level) {
    if (mkdirat(fd.get(), component.c_str(), 0755) != 0) {
      return failure(detail::systemError("cannot make level " + std::to_string(level)));
    }
    // The child is opened relative to the old descriptor before the assignment replaces it, and
    // O_NOFOLLOW refuses a link put in its place.
    fd = detail::UniqueFd(
        openat(fd.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      return failure(detail::systemError("cannot open level " + std::to_string(level)));
    }
  }
  return testing::AssertionSuccess();
}

// Makes directories that lie side by side but form a deep path through links. For a depth of 3,
// "0/n" leads to "1", "1/n" to "2", and "2" has no "n", so entry/n/n/f reads "2". `made` carries
// the first failure and skips the steps after it.
testing::AssertionResult makeLinkedChain(const std::filesystem::path& store, std::size_t depth,
                                         const std::filesystem::path& entry) {
  testing::AssertionResult made = makeDirectory(store);
  for (std::size_t level = 0; made && level < depth; ++level) {
    const std::filesystem::path directory = store / std::to_string(level);
    made = makeDirectory(directory);
    if (made) made = writeFile(directory / "f", std::to_string(level));
    if (made && level + 1 < depth) {
      // The link lies in store/<level>, so "../1" seen from store/0 is store/1. The store can
      // therefore be moved as a whole.
      made = makeSymlink("../" + std::to_string(level + 1), directory / "n");
    }
  }
  // A relative `store` would be resolved from the directory of `entry`, so pass an absolute path
  // unless the two agree.
  if (made) made = makeSymlink(store / "0", entry);
  return made;
}

// Keeps the order in which readdir gives the names, which the file system chooses and which need
// not be sorted.
std::optional<std::vector<std::string>> listNamesInListingOrder(
    const std::filesystem::path& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  // Read before closedir, which may change errno.
  const bool complete = errno == 0;
  closedir(dir);
  if (!complete) {
    return std::nullopt;
  }
  return names;
}

std::optional<std::vector<std::string>> listNames(const std::filesystem::path& directory) {
  std::optional<std::vector<std::string>> names = listNamesInListingOrder(directory);
  if (names) {
    std::sort(names->begin(), names->end());
  }
  return names;
}

// A directory that cannot be read looks like an empty one here; use listNames where the difference
// matters.
std::vector<std::string> namesIn(const std::filesystem::path& directory) {
  return listNames(directory).value_or(std::vector<std::string>{});
}

// Matches a dot, the archive's name, a dot and exactly six more characters of any kind: for
// "a.pak" the stem ".a.pak." has 7 characters, so a match has 13.
std::vector<std::string> temporaryFilesFor(const std::filesystem::path& directory,
                                           std::string_view archiveBase) {
  const std::string stem = "." + std::string(archiveBase) + ".";
  std::vector<std::string> found;
  for (const std::string& name : namesIn(directory)) {
    if (name.size() == stem.size() + 6 && name.starts_with(stem)) {
      found.push_back(name);
    }
  }
  return found;
}

// lstat looks at a link itself rather than its target. The mask keeps the set-user-ID,
// set-group-ID and sticky bits beside the nine permission bits, and -1 means the file could not be
// examined.
int permissionsOf(const std::filesystem::path& file) {
  struct stat status {};
  if (lstat(file.c_str(), &status) != 0) {
    return -1;
  }
  return static_cast<int>(status.st_mode & 07777);
}

// umask sets the new mask and returns the old one in a single call. The mask belongs to the whole
// process, so other threads see the change too.
UmaskScope::UmaskScope(mode_t mask) : previous_(umask(mask)) {}

UmaskScope::~UmaskScope() { umask(previous_); }

// splitmix64: tiny, fast, and its output passes for random as far as deflate can tell.
std::uint64_t PseudoRandomBytes::nextWord() {
  // The state only moves on by a constant, and the mixing below works on a copy, so the sequence
  // depends on nothing but the starting state.
  state_ += 0x9e3779b97f4a7c15;
  std::uint64_t word = state_;
  word = (word ^ (word >> 30)) * 0xbf58476d1ce4e5b9;
  word = (word ^ (word >> 27)) * 0x94d049bb133111eb;
  return word ^ (word >> 31);
}

// Takes 8 bytes from each word, lowest first, so the result does not depend on the machine's byte
// order. The unused rest of the last word is dropped: two calls for 3 bytes use two words and do
// not give the same as one call for 6.
std::string PseudoRandomBytes::next(std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  while (bytes.size() < count) {
    const std::uint64_t word = nextWord();
    for (int shift = 0; shift < 64 && bytes.size() < count; shift += 8) {
      bytes.push_back(static_cast<char>(word >> shift));
    }
  }
  return bytes;
}

// Builds a vocabulary of 4,096 random words of 3 to 10 letters and strings random picks from it
// together, so the repeats are words rather than long runs. The text is made and written a chunk
// at a time, so a large file needs little memory.
testing::AssertionResult writeCompressibleText(const std::filesystem::path& file,
                                               std::size_t size) {
  PseudoRandomBytes random(7);
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i) {
    std::string word;
    for (const char byte : random.next(3 + i % 8)) {
      word.push_back(static_cast<char>('a' + static_cast<unsigned char>(byte) % 26));
    }
    words.push_back(word);
  }
  std::ofstream out(file, std::ios::binary);
  std::string text;
  for (std::size_t written = 0; written < size; written += text.size()) {
    text.clear();
    const std::string picks = random.next(2 * 4096);
    for (std::size_t i = 0; i + 1 < picks.size(); i += 2) {
      // Two bytes make a 12-bit index: the mask keeps the low four bits of the second, so 0x34 and
      // 0xF2 give 0x234, or 564. The result is at most 4,095, the last word.
      const auto pick = static_cast<unsigned char>(picks[i]) |
                        (static_cast<unsigned char>(picks[i + 1]) & 0x0F) << 8;
      text += words[pick];
      // i goes up by 2, so within a chunk each twelfth word ends its line.
      text += i % 24 == 22 ? '\n' : ' ';
    }
    // Cuts the last chunk to the bytes still missing. The loop then adds the size after the cut,
    // so `written` ends exactly at `size`.
    text.resize(std::min(text.size(), size - written));
    out << text;
  }
  // Closing flushes what is still buffered and can fail, so the stream is tested only afterwards.
  // Earlier write errors are still set in it.
  out.close();
  return out ? testing::AssertionSuccess() : failure("cannot write " + file.native());
}

}  // namespace vadero::test
