/*
 * Keeps a tree of nodes in memory and serves it through directory handles, readers and new files,
 * with faults set beforehand by path or by count. A test plants nodes and faults first, then takes
 * a handle from root() and goes down from there. Opening a child, a parent, a file or a new file
 * passes through MemoryFileSystem::open(), which numbers the open, runs a change waiting for that
 * path, and only then says whether it fails; the tree is looked at after that. Paths are resolved
 * by find(), links included. Handles and readers refer back to the file system and must not
 * outlive it.
 */
#include "tests/support/memory_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace vadero::test {

using platform::EntryType;
using platform::FileId;
using platform::FileInfo;
using platform::Result;
using platform::SysError;

// One struct serves all kinds of entry; a field that belongs to another kind keeps its default and
// is not looked at.
struct MemoryFileSystem::Node {
  EntryType kind = EntryType::File;  // File, Directory, Link or Special
  std::uint64_t inode = 0;
  std::string contents;                      // a file's
  std::optional<std::string> readsAs;        // a file's, when reading gives other bytes
  // The default lies beyond the end of a possible read, so reads fail only once failReadsFrom()
  // has lowered it.
  std::uint64_t readFailsFrom = UINT64_MAX;  // a file's: a read from here on fails
  unsigned long readError = 0;
  // A file's, when it changes as it is read: what the reads after the first
  // `readsBeforeChange` give.
  std::optional<std::string> changesTo;
  std::size_t readsBeforeChange = 0;
  std::string target;          // a link's, from the root
  // Weak, because the parent already owns this node through its entries: a shared pointer here
  // would make a cycle that is never freed.
  std::weak_ptr<Node> parent;  // the directory it is in, if any
  // A vector and not a map, since listings give the entries in the order they were planted. Names
  // are unique because those who add one look for it first.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> entries;  // a directory's
};

using Node = MemoryFileSystem::Node;

namespace {

// The links one lookup may follow. The 41st makes find() give nothing, which is how a loop of
// links ends.
constexpr int kMostLinks = 40;

// Splits at slashes and drops empty names, so "a//b/" gives "a" and "b", and an empty path gives
// no names, which find() takes as the root. "." and ".." are kept as names like others, not
// resolved.
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

// The root's path is empty, so its children are "a" and not "/a". The maps of faults are searched
// by exactly this spelling.
std::string joined(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

std::shared_ptr<Node> childOf(const Node& directory, const std::string& name) {
  for (const auto& [entryName, node] : directory.entries) {
    if (entryName == name) return node;
  }
  return nullptr;
}

// The first number is the same for all nodes, so two nodes differ by inode alone.
FileId idOf(const Node& node) { return FileId{1, node.inode}; }

// The size is that of `contents` even when readsAs or changesTo gives other bytes: this is how a
// file comes to read otherwise than its size says.
FileInfo infoOf(const Node& node) {
  return FileInfo{idOf(node), node.kind, node.kind == EntryType::File ? node.contents.size() : 0};
}

// What a file reads as: its bytes, or those given instead, as it was when
// it was opened.
class MemoryReader final : public platform::FileReader {
 public:
  // Each read gives at most `piece` bytes, however many are asked for; one
  // that reaches the node's readFailsFrom fails with its readError; one from
  // where an earlier one read is counted in `rereads`.
  MemoryReader(const Node& node, std::size_t piece, std::atomic<std::size_t>& rereads)
      : bytes_(node.readsAs.value_or(node.contents)),
        changesTo_(node.changesTo.value_or(bytes_)),
        readsBeforeChange_(node.changesTo ? node.readsBeforeChange : SIZE_MAX),
        piece_(piece),
        failsFrom_(node.readFailsFrom),
        error_(node.readError),
        rereads_(rereads) {}

  Result<void> openForReading() override { return {}; }
  // Counts the read first, then decides on failure, then on the end of the file, so failed reads
  // and those at the end count as reads too. Only the counters need the lock, as the bytes are
  // const.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    bool changed = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // insert() says false when the offset was in the set already, which means an earlier read
      // began there.
      if (!readFrom_.insert(offset).second) ++rereads_;
      // With readsBeforeChange_ at 2, the reads numbered 0 and 1 give the old bytes and the third
      // gives the new ones. Without a change it is SIZE_MAX, which the count does not reach.
      changed = reads_++ >= readsBeforeChange_;
    }
    // Judged by the bytes asked for, not by those a piece would give. With failsFrom_ at 10, 4
    // bytes from 6 end at 10 and succeed; 4 bytes from 8 would reach 12 and fail.
    if (offset + buffer.size() > failsFrom_) return SysError{error_};
    const std::string& bytes = changed ? changesTo_ : bytes_;
    if (offset >= bytes.size()) return std::size_t{0};
    const std::size_t at = static_cast<std::size_t>(offset);
    // The least of three limits: a buffer of 8 with 5 bytes left and a piece of 3 gets 3, and the
    // caller must ask again for the rest.
    const std::size_t n = std::min({buffer.size(), bytes.size() - at, piece_});
    std::memcpy(buffer.data(), bytes.data() + at, n);
    return n;
  }

 private:
  // Declared before changesTo_, whose initializer falls back on it; members are initialized in the
  // order of declaration.
  const std::string bytes_;
  const std::string changesTo_;
  const std::size_t readsBeforeChange_;
  std::size_t piece_;
  std::uint64_t failsFrom_;
  unsigned long error_;
  std::atomic<std::size_t>& rereads_;
  std::mutex mutex_;  // the pieces of a file are read on several threads
  std::set<std::uint64_t> readFrom_;
  // Counts the reads of this opening alone: a file opened again starts with its old bytes once
  // more.
  std::size_t reads_ = 0;
};

}  // namespace

// A directory of the memory file system: its node, held whatever its name becomes, and the
// path it was opened by, which the faults go by.
class MemoryDirectory final : public platform::Directory {
 public:
  MemoryDirectory(MemoryFileSystem& fs, std::shared_ptr<Node> node, std::string path)
      : fs_(fs), node_(std::move(node)), path_(std::move(path)) {}

  FileId id() const override { return idOf(*node_); }

  // "." and ".." come first and are not counted in what a broken listing keeps. A `kept` larger
  // than the directory lists it whole, but the error is still given.
  Result<platform::Listing> list() const override {
    platform::Listing listing;
    listing.entries.push_back({".", EntryType::Directory});
    listing.entries.push_back({"..", EntryType::Directory});
    std::size_t kept = node_->entries.size();
    if (auto broken = fs_.brokenListings_.find(path_); broken != fs_.brokenListings_.end()) {
      kept = std::min(kept, broken->second.kept);
      listing.fetchError = broken->second.error;
    }
    for (std::size_t i = 0; i < kept; ++i) {
      const EntryType listed =
          fs_.listsTypes_ ? node_->entries[i].second->kind : EntryType::Unknown;
      listing.entries.push_back({node_->entries[i].first, listed});
    }
    return listing;
  }

  // Resolved from the root with the last link followed, so a link gives the id, kind and size of
  // what it leads to, and a dangling or looping one gives ENOENT.
  Result<FileInfo> lookUp(const std::string& name) const override {
    auto node = fs_.find(joined(path_, name), true);
    if (!node) return SysError{ENOENT};
    return infoOf(*node);
  }

  // Tells a link as a link, unlike lookUp(), and a name that is not there as Missing and not as an
  // error.
  Result<EntryType> typeOf(const std::string& name) const override {
    auto node = childOf(*node_, name);
    return node ? node->kind : EntryType::Missing;
  }

  // False when the name is taken, by an entry of whatever kind; the caller must look at what is
  // there.
  Result<bool> makeDirectory(const std::string& name) const override {
    if (childOf(*node_, name)) return false;
    auto made = fs_.make(static_cast<int>(EntryType::Directory));
    made->parent = node_;
    node_->entries.emplace_back(name, std::move(made));
    return true;
  }

  // The new handle keeps the path it was asked for, not a link's target, so faults below it are
  // named through the link.
  Result<std::unique_ptr<platform::Directory>> openChild(const std::string& name,
                                                         bool followLinks) const override {
    const std::string path = joined(path_, name);
    // Comes before the child is looked up: the change it may run can swap the very entry about to
    // be opened, and the lookup must see the tree after it.
    if (const unsigned long error = fs_.open(path)) return SysError{error};
    auto node = childOf(*node_, name);
    if (!node) return SysError{ENOENT};
    if (node->kind == EntryType::Link) {
      if (!followLinks) return SysError{ENOTDIR};
      node = fs_.find(path, true);
      if (!node) return SysError{ENOENT};
    }
    if (node->kind != EntryType::Directory) return SysError{ENOTDIR};
    return std::unique_ptr<platform::Directory>(
        std::make_unique<MemoryDirectory>(fs_, std::move(node), path));
  }

  // The directory the node is in now, known by the path above the one this was opened by.
  Result<std::unique_ptr<platform::Directory>> openParent() const override {
    if (const unsigned long error = fs_.open(joined(path_, ".."))) return SysError{error};
    // Asked of the node and not of the path, so that a directory moved since it was opened gives
    // the parent it has now. The root has none and gives ENOENT.
    auto parent = node_->parent.lock();
    if (!parent) return SysError{ENOENT};
    // The path only loses its last name: "a/b" becomes "a", and "a" becomes the root's empty path.
    const std::size_t slash = path_.rfind('/');
    return std::unique_ptr<platform::Directory>(std::make_unique<MemoryDirectory>(
        fs_, std::move(parent), slash == std::string::npos ? "" : path_.substr(0, slash)));
  }

  Result<platform::OpenedFile> openFile(const std::string& name) const override {
    const std::string path = joined(path_, name);
    if (const unsigned long error = fs_.open(path)) return SysError{error};
    auto node = fs_.find(path, true);
    if (!node) return SysError{ENOENT};
    // The info is given for whatever kind was found, but only a regular file gets a reader; for a
    // directory or a special entry `file` stays empty.
    platform::OpenedFile opened{infoOf(*node), {}};
    if (node->kind == EntryType::File) {
      // The reader copies the node's bytes, so a later change of the tree does not reach a file
      // already open.
      opened.file = platform::OpenedReader(
          std::make_unique<MemoryReader>(*node, fs_.readPiece_, fs_.rereads_));
    }
    return opened;
  }

  Result<std::unique_ptr<platform::NewFile>> createFileBeside(
      const std::string& finalName) const override;
  // Works on the entry itself, so a link is removed and its target stays. A directory is refused,
  // even an empty one.
  Result<void> removeFile(const std::string& name) const override {
    auto& entries = node_->entries;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    if (found == entries.end()) return SysError{ENOENT};
    if (found->second->kind == EntryType::Directory) return SysError{EISDIR};
    entries.erase(found);
    return {};
  }
  // A file in memory never has a name before it is committed.
  Result<std::unique_ptr<platform::NewFile>> createUnnamedFileBeside(
      const std::string& finalName) const override {
    return createFileBeside(finalName);
  }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
  std::string path_;
};

// A new file: its bytes, which take a name in the directory only when committed.
class MemoryNewFile final : public platform::NewFile {
 public:
  MemoryNewFile(MemoryFileSystem& fs, std::shared_ptr<Node> directory)
      : fs_(fs), directory_(std::move(directory)) {}

  // Discarded writes still succeed, so the writer runs as usual and the committed file is empty.
  Result<void> write(std::span<const unsigned char> bytes) override {
    if (fs_.discardWrites_) return {};
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }

  // Nothing shows in the directory until this point, so a new file dropped without a commit leaves
  // no trace. False, with nothing changed, when the name is taken and may not be replaced.
  Result<bool> commit(const std::string& finalName, bool replace) override {
    auto& entries = directory_->entries;
    auto taken = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& entry) { return entry.first == finalName; });
    if (taken != entries.end() && !replace) return false;
    auto file = fs_.make(static_cast<int>(EntryType::File));
    file->contents = bytes_;
    if (taken != entries.end()) {
      // Takes over the old entry's place in the listing, but as a new node with an inode of its
      // own, so that the ids before and after differ.
      taken->second = std::move(file);
    } else {
      entries.emplace_back(finalName, std::move(file));
    }
    return true;
  }

 private:
  MemoryFileSystem& fs_;
  std::shared_ptr<Node> directory_;
  std::string bytes_;
};

// Counted and failed as an open of the final name with a dot before it: for "f" in "a", a fault or
// change must be set on "a/.f".
Result<std::unique_ptr<platform::NewFile>> MemoryDirectory::createFileBeside(
    const std::string& finalName) const {
  if (const unsigned long error = fs_.open(joined(path_, "." + finalName))) return SysError{error};
  return std::unique_ptr<platform::NewFile>(std::make_unique<MemoryNewFile>(fs_, node_));
}

MemoryFileSystem::MemoryFileSystem() : root_(make(static_cast<int>(EntryType::Directory))) {}
// Taken apart a level at a time: a chain thousands of directories deep, left to the nodes'
// own destructors, would nest as deep on the stack.
MemoryFileSystem::~MemoryFileSystem() {
  std::vector<std::shared_ptr<Node>> pending{std::move(root_)};
  while (!pending.empty()) {
    // Held until the end of the turn, by when its children have moved to `pending`: it is
    // destroyed with empty entries, and its destructor goes no deeper.
    const std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    for (auto& entry : node->entries) pending.push_back(std::move(entry.second));
  }
}

// Inode numbers only go up and are not used again, so a node that replaces another under the same
// name can be told from it by id.
std::shared_ptr<Node> MemoryFileSystem::make(int kind) {
  auto node = std::make_shared<Node>();
  node->kind = static_cast<EntryType>(kind);
  node->inode = nextInode_++;
  return node;
}

void MemoryFileSystem::addDirectory(const std::string& path) {
  plant(path, make(static_cast<int>(EntryType::Directory)));
}

void MemoryFileSystem::addFile(const std::string& path, std::string contents) {
  auto node = make(static_cast<int>(EntryType::File));
  node->contents = std::move(contents);
  plant(path, std::move(node));
}

void MemoryFileSystem::addLink(const std::string& path, std::string target) {
  auto node = make(static_cast<int>(EntryType::Link));
  node->target = std::move(target);
  plant(path, std::move(node));
}

// A depth of 3 at "a/d" gives a/d/d/d. Each level is hung straight on the one before; planting by
// path would walk down from the root again for each.
void MemoryFileSystem::addChain(const std::string& path, std::size_t depth) {
  // Without a slash, rfind() gives npos, and npos + 1 wraps to 0: the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  auto level = make(static_cast<int>(EntryType::Directory));
  plant(path, level);
  for (std::size_t made = 1; made < depth; ++made) {
    auto next = make(static_cast<int>(EntryType::Directory));
    next->parent = level;
    level->entries.emplace_back(name, next);
    level = std::move(next);
  }
}

void MemoryFileSystem::addSpecial(const std::string& path) {
  plant(path, make(static_cast<int>(EntryType::Special)));
}

// The node itself moves, with its inode and all below it, so handles that hold it stay good. Not
// counted as an open.
void MemoryFileSystem::move(const std::string& from, const std::string& to) {
  const std::size_t slash = from.rfind('/');
  auto parent = find(slash == std::string::npos ? "" : from.substr(0, slash), true);
  const std::string name = slash == std::string::npos ? from : from.substr(slash + 1);
  if (!parent) throw std::logic_error("no directory above " + from);
  auto& entries = parent->entries;
  auto entry = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& named) { return named.first == name; });
  if (entry == entries.end()) throw std::logic_error("nothing at " + from);
  // Taken out before the erase, which would otherwise drop the node along with its entry.
  auto node = std::move(entry->second);
  entries.erase(entry);
  if (!to.empty()) plant(to, std::move(node));
}

// The one place where planted and moved nodes get their parent, which openParent() relies on. A
// link in the path above is followed, so an entry can be planted through it.
void MemoryFileSystem::plant(const std::string& path, std::shared_ptr<Node> node) {
  const std::size_t slash = path.rfind('/');
  auto parent = find(slash == std::string::npos ? "" : path.substr(0, slash), true);
  if (!parent || parent->kind != EntryType::Directory) {
    throw std::logic_error("no directory to plant " + path + " in");
  }
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  node->parent = parent;
  for (auto& [entryName, entry] : parent->entries) {
    if (entryName == name) {
      // Replaced in place, so the name keeps its position in the listing; a new name goes to the
      // end.
      entry = std::move(node);
      return;
    }
  }
  parent->entries.emplace_back(name, std::move(node));
}

void MemoryFileSystem::failOpen(std::size_t k, unsigned long error) {
  // Kept as an absolute number: after 3 opens, k = 1 means the 4th. One failure is held at a time,
  // and a later call replaces it.
  failingOpen_ = opens_ + k;
  openError_ = error;
}

// The path is compared as text with the one a handle builds, so it must be written the same way:
// no slash at the front and none doubled. A second change for a path replaces one still waiting.
void MemoryFileSystem::beforeOpening(const std::string& path,
                                     std::function<void(MemoryFileSystem&)> change) {
  beforeOpening_[path] = std::move(change);
}

void MemoryFileSystem::breakListing(const std::string& path, std::size_t kept,
                                    unsigned long error) {
  brokenListings_[path] = BrokenListing{kept, error};
}

// A link as the last name is not followed and throws, as a missing file does. Readers already open
// keep their bytes, and contentsOf() still gives the planted ones.
void MemoryFileSystem::readsAs(const std::string& path, std::string contents) {
  auto node = find(path, false);
  if (!node || node->kind != EntryType::File) throw std::logic_error("no file at " + path);
  node->readsAs = std::move(contents);
}

void MemoryFileSystem::changesWhileRead(const std::string& path, std::size_t reads,
                                        std::string contents) {
  // Set on the node and copied by each later opening, which counts its own reads. With `reads` at
  // 0 the first read already gives the new bytes.
  auto node = find(path, false);
  if (!node || node->kind != EntryType::File) throw std::logic_error("no file at " + path);
  node->readsBeforeChange = reads;
  node->changesTo = std::move(contents);
}

void MemoryFileSystem::failReadsFrom(const std::string& path, std::uint64_t offset,
                                     unsigned long error) {
  auto node = find(path, false);
  if (!node || node->kind != EntryType::File) throw std::logic_error("no file at " + path);
  node->readFailsFrom = offset;
  node->readError = error;
}

std::unique_ptr<platform::Directory> MemoryFileSystem::root() {
  return std::make_unique<MemoryDirectory>(*this, root_, "");
}

// An empty answer can also mean an empty file, or a name that is a link or directory; typeOf()
// tells these apart.
std::string MemoryFileSystem::contentsOf(const std::string& path) const {
  auto node = find(path, false);
  return node && node->kind == EntryType::File ? node->contents : std::string();
}

EntryType MemoryFileSystem::typeOf(const std::string& path) const {
  auto node = find(path, false);
  return node ? node->kind : EntryType::Missing;
}

// The node at `path`, the links on the way followed, and the last one only if `followLast`;
// nothing when there is none or links loop.
std::shared_ptr<Node> MemoryFileSystem::find(const std::string& path, bool followLast) const {
  std::vector<std::string> pending = namesOf(path);
  // Reversed so that the next name is at the back, where names are cheap to take off and a link's
  // target cheap to put on.
  std::reverse(pending.begin(), pending.end());
  std::shared_ptr<Node> node = root_;
  int links = 0;
  while (!pending.empty()) {
    if (node->kind != EntryType::Directory) return nullptr;
    const std::string name = std::move(pending.back());
    pending.pop_back();
    auto next = childOf(*node, name);
    if (!next) return nullptr;
    // A link with names still to come must be followed to go on; only one at the very end is left
    // to followLast.
    if (next->kind == EntryType::Link && (followLast || !pending.empty())) {
      if (++links > kMostLinks) return nullptr;
      std::vector<std::string> target = namesOf(next->target);
      // For "a/l/f", where a/l leads to "b/c", "f" is pending when the link is met; "c" and "b" go
      // on top of it and the walk starts over from the root, as b/c/f.
      pending.insert(pending.end(), target.rbegin(), target.rend());
      node = root_;
      continue;
    }
    node = std::move(next);
  }
  return node;
}

unsigned long MemoryFileSystem::open(const std::string& path) {
  // The number is taken before the change runs, so opens made by the change get later numbers and
  // do not shift this one.
  const std::size_t count = ++opens_;
  if (auto change = beforeOpening_.find(path); change != beforeOpening_.end()) {
    // Moved out and erased before it runs: a change that opens the same path would otherwise start
    // itself again, and one that sets a new change for it would overwrite itself while running.
    auto run = std::move(change->second);
    beforeOpening_.erase(change);
    run(*this);
  }
  // Numbers start at 1, so a failingOpen_ of 0 matches no open.
  return count == failingOpen_ ? openError_ : 0;
}

}  // namespace vadero::test
