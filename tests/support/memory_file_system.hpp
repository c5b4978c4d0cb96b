#pragma once

// A file system in memory behind the directory seam (platform/directory.hpp), so that unit tests
// run the real walk and the real extractor over a tree they plant, and break it where they
// choose: an open that fails, a listing that breaks off, a file that reads otherwise than its
// size says, a name that changes hands just before it is opened. Errors are POSIX error numbers.

#include "platform/directory.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vadero::test {

class MemoryFileSystem {
 public:
  struct Node;

  MemoryFileSystem();
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;
  ~MemoryFileSystem();

  // Paths are relative to the root, "/"-separated; their parents must exist. Each plant
  // replaces what the name held, and a directory's entries are listed in the order planted.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, std::string contents);
  // A symbolic link to `target`, a path from the root.
  void addLink(const std::string& path, std::string target);
  // `depth` directories, each in the one before, the first at `path`, all named as its last
  // name is.
  void addChain(const std::string& path, std::size_t depth);
  // A FIFO, socket or device: never to be opened.
  void addSpecial(const std::string& path);
  // Gives the entry at `from` the name `to` (which it replaces), or takes it away when `to` is
  // empty.
  void move(const std::string& from, const std::string& to);

  // The k-th open from now on (1: the next) of a directory, a file or a new file fails with
  // `error`.
  void failOpen(std::size_t k, unsigned long error);
  // Just before `path` is opened (as a directory or a file) for the first time, `change` runs.
  void beforeOpening(const std::string& path, std::function<void(MemoryFileSystem&)> change);
  // The listing of the directory at `path` breaks off with `error` after `kept` entries.
  void breakListing(const std::string& path, std::size_t kept, unsigned long error);
  // The file at `path` keeps its size, but reading it gives `contents`: it grew or shrank
  // since it was looked at.
  void readsAs(const std::string& path, std::string contents);
  // The file at `path` keeps its size, but once it has been read `reads` times, reading it
  // gives `contents`: it changed while it was read.
  void changesWhileRead(const std::string& path, std::size_t reads, std::string contents);
  // A read of the file at `path` that reaches byte `offset` fails with `error`, as a disk
  // failing part way through it would.
  void failReadsFrom(const std::string& path, std::uint64_t offset, unsigned long error);
  // From here on each read of a file gives at most `bytes`, however many are asked for, as
  // a read from a pipe or a network file system may.
  void readInPiecesOf(std::size_t bytes) { readPiece_ = bytes; }
  // From here on listings give no entry's type, as some file systems' do not: the walk must
  // look each one up.
  void listWithoutTypes() { listsTypes_ = false; }
  // From here on new files keep none of the bytes written to them: they are made empty, so
  // that a run writing much holds little.
  void discardWrites() { discardWrites_ = true; }

  // How many reads of a file, since the last call, started where an earlier read of the same
  // opening did: the file is being read again.
  std::size_t takeRereads() { return rereads_.exchange(0); }

  // A handle of the root directory.
  std::unique_ptr<platform::Directory> root();
  // What the file at `path` holds; empty when there is none.
  std::string contentsOf(const std::string& path) const;
  // What the name at `path` is, a link not followed.
  platform::EntryType typeOf(const std::string& path) const;
  // How many opens there have been.
  std::size_t opens() const { return opens_; }

 private:
  friend class MemoryDirectory;
  friend class MemoryNewFile;

  std::shared_ptr<Node> find(const std::string& path, bool followLast) const;
  void plant(const std::string& path, std::shared_ptr<Node> node);
  std::shared_ptr<Node> make(int kind);
  // Counts an open of `path`, runs what was to run before it, and says whether it fails.
  unsigned long open(const std::string& path);

  // Before root_, which the constructor makes with the first of them.
  std::uint64_t nextInode_ = 1;
  std::shared_ptr<Node> root_;
  // Counted by whichever thread opens: a packer's workers open files at once. The rest
  // changes only while no thread packs from it.
  std::atomic<std::size_t> opens_ = 0;
  std::atomic<std::size_t> rereads_ = 0;
  bool discardWrites_ = false;
  bool listsTypes_ = true;
  std::size_t readPiece_ = static_cast<std::size_t>(-1);  // the most one read gives
  std::size_t failingOpen_ = 0;                           // 0: none
  unsigned long openError_ = 0;
  std::map<std::string, std::function<void(MemoryFileSystem&)>> beforeOpening_;
  struct BrokenListing {
    std::size_t kept;
    unsigned long error;
  };
  std::map<std::string, BrokenListing> brokenListings_;
};

}  // namespace vadero::test
