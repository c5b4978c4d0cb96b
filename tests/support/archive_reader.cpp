/*
 * Parses an archive in three passes over one descriptor: the header gives the directory offset,
 * the table gives the entries, and the blocks are then inflated to fill in sizes, checksums and
 * contents. ArchiveParser runs the passes in that order, since each relies on bounds the one
 * before has checked, and it gathers everything in a single listing. FileRange supplies the bytes
 * of a region through a buffer, and Inflater owns the zlib state of one block. The first failure
 * stores a message with its file offset in the listing, and a false result carries it up through
 * the callers.
 */
#include "tests/support/archive_reader.hpp"

#include "tests/support/escape.hpp"
#include "tests/support/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace vadero::test {
namespace {

constexpr std::string_view magic = "RAZOZOZU";
constexpr std::uint64_t headerSize = 20;
constexpr std::uint64_t blockPrefixSize = 4;
constexpr std::size_t readBufferSize = 1 << 20;
constexpr std::size_t inflateChunk = 1 << 20;

std::uint32_t bigEndian32(const unsigned char* bytes) {
  // Each byte is widened before the shift, because it would otherwise promote to a signed int, and
  // a first byte of 0x80 or more would be shifted into the sign bit.
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::uint64_t bigEndian64(const unsigned char* bytes) {
  return static_cast<std::uint64_t>(bigEndian32(bytes)) << 32 | bigEndian32(bytes + 4);
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[0]);
}

std::string inQuotes(std::string_view name) { return '"' + detail::escaped(name) + '"'; }

// Reads a byte range of an open file front to back through a buffer, so that a table of
// small fields costs few system calls and nothing bigger than the buffer is held.
class FileRange {
 public:
  // The range is half-open, and begin must not exceed end, or remaining() would wrap. The callers
  // here check their bounds before they make a range.
  FileRange(int fd, std::uint64_t begin, std::uint64_t end)
      : fd_(fd), position_(begin), end_(end) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return end_ - position_; }

  // Exactly n bytes; false when the range holds fewer or the file cannot be read.
  bool read(void* out, std::size_t n) {
    // Checked before anything is copied, so a request that is too long leaves the position where
    // it was.
    if (n > remaining()) {
      return false;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
      if (bufferedAhead() == 0 && !refill()) {
        return false;
      }
      // A request may span several buffers: each round takes what is buffered, and the next one
      // refills at the advanced position.
      const std::size_t taken = std::min(n, bufferedAhead());
      std::memcpy(bytes, buffer_.data() + (position_ - bufferStart_), taken);
      bytes += taken;
      n -= taken;
      position_ += taken;
    }
    return true;
  }

 private:
  // Gives how many buffered bytes lie from the position onwards. Before the first refill the
  // length is 0, so the answer is 0 and read() fetches.
  std::size_t bufferedAhead() const {
    const bool inside = position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_;
    return inside ? static_cast<std::size_t>(bufferStart_ + bufferLength_ - position_) : 0;
  }

  // Replaces the buffer with the bytes from the current position on. It is called once the buffer
  // is used up and while the range still has bytes, so at least one byte is wanted.
  bool refill() {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(readBufferSize, remaining()));
    // The buffer grows to what the range needs, so a small block does not cost a full 1 MiB
    // buffer.
    if (buffer_.size() < wanted) {
      buffer_.resize(wanted);
    }
    std::size_t got = 0;
    while (got < wanted) {
      // pread may give fewer bytes than asked for, hence the loop. It takes an explicit offset and
      // leaves the descriptor's own position alone, so ranges on the same descriptor do not
      // disturb each other.
      const ssize_t n =
          pread(fd_, buffer_.data() + got, wanted - got, static_cast<off_t>(position_ + got));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // A result of 0 means the file ended before the range did, which counts as a failure just
      // like a read error.
      if (n <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    bufferStart_ = position_;
    bufferLength_ = got;
    return true;
  }

  int fd_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::vector<unsigned char> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
};

// zlib's inflate state for one RFC 1950 stream, released on every way out.
class Inflater {
 public:
  // stream_ is zeroed before this body runs, which inflateInit needs: null allocator fields select
  // zlib's own, and no input is pending yet.
  Inflater() { status_ = inflateInit(&stream_); }
  // A copy would share zlib's internal state and end it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    // The stored status is that of inflateInit alone, so the state is released exactly when it was
    // set up, whatever inflate returned later.
    if (status_ == Z_OK) {
      inflateEnd(&stream_);
    }
  }

  bool ready() const { return status_ == Z_OK; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  int status_;
};

// An open directory in the table whose children are still being read.
struct OpenDirectory {
  // An index and not a pointer, because the entries vector reallocates as it grows.
  std::size_t entryIndex;  // its entry, or npos for the top level
  std::uint32_t childrenLeft;
  // The names read so far among its direct children, to find duplicates; the same name in another
  // directory is fine.
  std::unordered_set<std::string> names;
};

// Holds the state of one parse. It borrows the descriptor and keeps a reference to the options, so
// both must outlive it, and parse() moves the listing out, so a parser serves for one call.
class ArchiveParser {
 public:
  ArchiveParser(int fd, std::uint64_t fileSize, const ArchiveReadOptions& options)
      : fd_(fd), fileSize_(fileSize), options_(options) {}

  ArchiveListing parse() {
    if (readHeader() && readTable()) {
      // The result can be ignored, because a failure has already put its message in the listing.
      checkBlocks();
    }
    return std::move(listing_);
  }

 private:
  // Returns false so that a check can record its message and leave in one statement.
  bool fail(std::uint64_t offset, const std::string& what) {
    listing_.error = "at offset " + std::to_string(offset) + ": " + what;
    return false;
  }

  bool readHeader() {
    // Besides rejecting short files, this keeps fileSize_ - 4 from wrapping in the range check of
    // the directory offset.
    if (fileSize_ < headerSize + 4) {
      return fail(0, "the file has " + std::to_string(fileSize_) +
                         " bytes, fewer than a header and a root count (24)");
    }
    std::array<unsigned char, headerSize> header{};
    FileRange range(fd_, 0, headerSize);
    if (!range.read(header.data(), header.size())) {
      return fail(0, detail::systemError("cannot read the header"));
    }
    if (std::memcmp(header.data(), magic.data(), magic.size()) != 0) {
      return fail(0, "the magic is not \"RAZOZOZU\"");
    }
    if (bigEndian32(header.data() + 16) != 0) {
      return fail(16, "bytes 16..19 are not zero");
    }
    // The header holds the magic in bytes 0..7, the directory offset in 8..15 and the zero word in
    // 16..19.
    listing_.directoryOffset = bigEndian64(header.data() + 8);
    // The upper bound leaves room for the root count. In a file of 24 bytes, 20 is the one offset
    // that passes.
    if (listing_.directoryOffset < headerSize || listing_.directoryOffset > fileSize_ - 4) {
      return fail(8, "the directory offset " + std::to_string(listing_.directoryOffset) +
                         " is not within 20.." + std::to_string(fileSize_ - 4));
    }
    return true;
  }

  // Walks the pre-order records with an explicit stack instead of recursion, so a deeply nested
  // archive cannot exhaust the call stack. For roots "a" and "d", with "b" inside "d", the counts
  // left go from 2 to 1 after "a", to 0 with a new level of 1 for "d", and to 0 and 0 after "b";
  // both levels are then popped.
  bool readTable() {
    FileRange table(fd_, listing_.directoryOffset, fileSize_);
    std::vector<OpenDirectory> openDirectories;
    if (!readU32(table, "the root count", listing_.rootCount)) {
      return false;
    }
    // The top level is treated as a directory without an entry, so root records need no separate
    // path.
    openDirectories.push_back({std::string::npos, listing_.rootCount, {}});
    while (!openDirectories.empty()) {
      if (openDirectories.back().childrenLeft == 0) {
        openDirectories.pop_back();
        continue;
      }
      // Counted down before the record is read, because readRecord may push a new level, and
      // back() would then be the child.
      --openDirectories.back().childrenLeft;
      if (!readRecord(table, openDirectories)) {
        return false;
      }
    }
    if (table.remaining() != 0) {
      return fail(table.position(), std::to_string(table.remaining()) +
                                        " bytes follow the last record the counts call for");
    }
    return true;
  }

  bool readRecord(FileRange& table, std::vector<OpenDirectory>& openDirectories) {
    const std::uint64_t recordOffset = table.position();
    std::string name;
    std::uint8_t isDirectory = 0;
    if (!readName(table, name) || !readU8(table, "isDirectory", isDirectory)) {
      return false;
    }
    if (isDirectory > 1) {
      return fail(table.position() - 1, "isDirectory of " + inQuotes(name) + " is " +
                                            std::to_string(isDirectory) + ", not 0 or 1");
    }
    // This reference is valid until the push at the end of the method, which may reallocate the
    // stack, so it is not used after that.
    OpenDirectory& parent = openDirectories.back();
    if (!parent.names.insert(name).second) {
      return fail(recordOffset,
                  "a second entry named " + inQuotes(name) + " in the same directory");
    }
    ArchiveEntry entry;
    // Set before the remaining fields are read, because their error messages quote the path.
    entry.path = pathIn(parent, name);
    entry.isDirectory = isDirectory == 1;
    if (!(entry.isDirectory ? readDirectoryFields(table, entry) : readFileFields(table, entry))) {
      return false;
    }
    listing_.entries.push_back(std::move(entry));
    // The entry goes in first, so its index is the size minus one. A directory without children
    // needs no level, as no record of its own follows.
    if (listing_.entries.back().isDirectory && listing_.entries.back().childCount > 0) {
      openDirectories.push_back(
          {listing_.entries.size() - 1, listing_.entries.back().childCount, {}});
    }
    return true;
  }

  bool readName(FileRange& table, std::string& name) {
    const std::uint64_t offset = table.position();
    std::uint8_t length = 0;
    if (!readU8(table, "a name length", length)) {
      return false;
    }
    // The length byte limits a name to 255 bytes, so this resize stays small whatever the table
    // holds.
    name.resize(length);
    if (!readBytes(table, "a name", name.data(), length)) {
      return false;
    }
    if (name.empty() || name == "." || name == "..") {
      return fail(offset, "the name " + inQuotes(name) + " is not allowed");
    }
    // The explicit length 2 keeps the NUL in the searched set; a view made from the plain literal
    // would end before it.
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return fail(offset, "the name " + inQuotes(name) + " holds a '/' or a NUL");
    }
    return true;
  }

  bool readFileFields(FileRange& table, ArchiveEntry& entry) {
    if (!readU64(table, "a data offset", entry.dataOffset) ||
        !readU64(table, "a stored size", entry.storedSize) ||
        !readU32(table, "a child count", entry.childCount)) {
      return false;
    }
    if (entry.childCount != 1) {
      // The position is already past the four-byte count, so stepping back 4 points the message at
      // the field itself.
      return fail(table.position() - 4, "the file " + inQuotes(entry.path) + " has child count " +
                                            std::to_string(entry.childCount) + ", not 1");
    }
    return true;
  }

  bool readDirectoryFields(FileRange& table, ArchiveEntry& entry) {
    return readU32(table, "a child count", entry.childCount);
  }

  std::string pathIn(const OpenDirectory& directory, const std::string& name) const {
    if (directory.entryIndex == std::string::npos) {
      return name;
    }
    return listing_.entries[directory.entryIndex].path + '/' + name;
  }

  // The table's fields are all read through here. Testing for truncation first means that a
  // failing read() can only be a file that could not be read, and the two get different messages.
  bool readBytes(FileRange& table, const std::string& what, void* out, std::size_t n) {
    if (table.remaining() < n) {
      return fail(table.position(), "the table is truncated: it ends before " + what);
    }
    if (!table.read(out, n)) {
      return fail(table.position(), detail::systemError("cannot read " + what));
    }
    return true;
  }

  bool readU8(FileRange& table, const std::string& what, std::uint8_t& value) {
    return readBytes(table, what, &value, 1);
  }

  bool readU32(FileRange& table, const std::string& what, std::uint32_t& value) {
    std::array<unsigned char, 4> bytes{};
    if (!readBytes(table, what, bytes.data(), bytes.size())) {
      return false;
    }
    value = bigEndian32(bytes.data());
    return true;
  }

  bool readU64(FileRange& table, const std::string& what, std::uint64_t& value) {
    std::array<unsigned char, 8> bytes{};
    if (!readBytes(table, what, bytes.data(), bytes.size())) {
      return false;
    }
    value = bigEndian64(bytes.data());
    return true;
  }

  // Walks the files in table order and requires each block to start where the previous one ended,
  // the first at 20. Together with the last comparison this proves that the blocks cover the data
  // region without gap or overlap. Without any files the directory must start at 20.
  bool checkBlocks() {
    std::uint64_t previousEnd = headerSize;
    for (ArchiveEntry& entry : listing_.entries) {
      if (!entry.isDirectory) {
        // Placement comes first, because checkBlock builds its range from the offset and size that
        // it has bounded.
        if (!checkPlacement(entry, previousEnd) || !checkBlock(entry)) {
          return false;
        }
        previousEnd = entry.dataOffset + entry.storedSize;
      }
    }
    if (previousEnd != listing_.directoryOffset) {
      return fail(previousEnd, "the blocks end here, but the directory starts at " +
                                   std::to_string(listing_.directoryOffset));
    }
    return true;
  }

  // The order of these tests matters. Once the offset equals previousEnd, which is at most the
  // directory offset, the subtraction in the last test cannot wrap. Comparing against that
  // difference also avoids adding a huge stored size to the offset, which could overflow and seem
  // to fit.
  bool checkPlacement(const ArchiveEntry& entry, std::uint64_t previousEnd) {
    if (entry.dataOffset != previousEnd) {
      return fail(entry.dataOffset, "the block of " + inQuotes(entry.path) +
                                        " starts here, but the one before "
                                        "(or the header) ends at " +
                                        std::to_string(previousEnd));
    }
    if (entry.storedSize < blockPrefixSize) {
      return fail(entry.dataOffset, "the block of " + inQuotes(entry.path) + " has stored size " +
                                        std::to_string(entry.storedSize) +
                                        ", less than its 4-byte prefix");
    }
    if (entry.storedSize > listing_.directoryOffset - entry.dataOffset) {
      return fail(entry.dataOffset, "the block of " + inQuotes(entry.path) + " (" +
                                        std::to_string(entry.storedSize) +
                                        " bytes) runs past the directory at " +
                                        std::to_string(listing_.directoryOffset));
    }
    return true;
  }

  bool checkBlock(ArchiveEntry& entry) {
    FileRange block(fd_, entry.dataOffset, entry.dataOffset + entry.storedSize);
    std::array<unsigned char, blockPrefixSize> prefix{};
    if (!block.read(prefix.data(), prefix.size())) {
      return fail(entry.dataOffset, detail::systemError("cannot read a block"));
    }
    entry.uncompressedSize = littleEndian32(prefix.data());
    if (options_.keepContents) {
      // An empty string is set even before any output, so an empty file has contents "" and not
      // nullopt.
      entry.contents.emplace();
    }
    return inflateBlock(block, entry);
  }

  // Inflates what follows the prefix, checking that it is one whole zlib stream that fills
  // the block exactly and yields exactly the prefix's number of bytes.
  bool inflateBlock(FileRange& block, ArchiveEntry& entry) {
    Inflater inflater;
    if (!inflater.ready()) {
      return fail(entry.dataOffset, "zlib cannot start inflating");
    }
    z_stream& stream = inflater.stream();
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Each round supplies input if none is pending, inflates into an empty output buffer and takes
    // what came out. Because output room is there on each call, a lack of progress can only come
    // from missing input, which checkInflateStatus turns into an error once the block is used up;
    // so the loop ends.
    for (int status = Z_OK; status != Z_STREAM_END;) {
      if (!feedInput(block, stream)) {
        return false;
      }
      stream.next_out = inflateOutput_.data();
      stream.avail_out = static_cast<uInt>(inflateOutput_.size());
      status = inflate(&stream, Z_NO_FLUSH);
      if (!checkInflateStatus(status, stream, block, entry)) {
        return false;
      }
      const std::size_t got = inflateOutput_.size() - stream.avail_out;
      if (!takeOutput(got, entry, produced)) {
        return false;
      }
      crc = crc32(crc, inflateOutput_.data(), static_cast<uInt>(got));
    }
    entry.crc = static_cast<std::uint32_t>(crc);
    return checkStreamFilledBlock(block, stream.avail_in, entry, produced);
  }

  bool feedInput(FileRange& block, z_stream& stream) {
    // Pending input must be left alone, since a new next_in would drop it. With the block used up,
    // inflate is called without input and reports by its status whether the stream is incomplete.
    if (stream.avail_in != 0 || block.remaining() == 0) {
      return true;
    }
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(inflateInput_.size(), block.remaining()));
    if (!block.read(inflateInput_.data(), n)) {
      return fail(block.position(), detail::systemError("cannot read a block"));
    }
    stream.next_in = inflateInput_.data();
    stream.avail_in = static_cast<uInt>(n);
    return true;
  }

  // Z_BUF_ERROR only says that no progress was possible: an error once the block is used up.
  bool checkInflateStatus(int status, const z_stream& stream, const FileRange& block,
                          const ArchiveEntry& entry) {
    // The range has handed out bytes that zlib has not consumed yet; subtracting them gives the
    // place that zlib has reached.
    const std::uint64_t streamOffset = block.position() - stream.avail_in;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && block.remaining() == 0) {
      return fail(streamOffset,
                  "the zlib stream of " + inQuotes(entry.path) + " is cut off at its block's end");
    }
    // Z_NEED_DICT is rejected here too. Not every status comes with a message from zlib, hence the
    // fallback to the number.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      const std::string reason =
          stream.msg != nullptr ? stream.msg : "error " + std::to_string(status);
      return fail(streamOffset, "the block of " + inQuotes(entry.path) +
                                    " is not a valid zlib stream (" + reason + ")");
    }
    return true;
  }

  // Stops as soon as the stream gives more than its prefix promised, rather than inflating
  // whatever a broken stream holds.
  bool takeOutput(std::size_t got, ArchiveEntry& entry, std::uint64_t& produced) {
    produced += got;
    // Compared before the append, so the kept contents never grow beyond the size the prefix
    // gives.
    if (produced > entry.uncompressedSize) {
      return fail(entry.dataOffset,
                  "the stream of " + inQuotes(entry.path) + " inflates to more than the " +
                      std::to_string(entry.uncompressedSize) + " bytes its prefix gives");
    }
    if (entry.contents) {
      entry.contents->append(reinterpret_cast<const char*>(inflateOutput_.data()), got);
    }
    return true;
  }

  bool checkStreamFilledBlock(const FileRange& block, uInt unusedInput, const ArchiveEntry& entry,
                              std::uint64_t produced) {
    // Leftovers may sit in zlib's input or still be unread in the range. For a block at 20 with
    // stored size 18 and one byte left over, the message points at 20 + 18 - 1 = 37.
    const std::uint64_t unused = unusedInput + block.remaining();
    if (unused != 0) {
      return fail(entry.dataOffset + entry.storedSize - unused,
                  std::to_string(unused) + " bytes follow the zlib stream of " +
                      inQuotes(entry.path) + " inside its block");
    }
    // Too much output was refused while inflating, so a difference here means that the stream gave
    // too little.
    if (produced != entry.uncompressedSize) {
      return fail(entry.dataOffset, "the stream of " + inQuotes(entry.path) + " inflates to " +
                                        std::to_string(produced) + " bytes, but its prefix gives " +
                                        std::to_string(entry.uncompressedSize));
    }
    return true;
  }

  int fd_;
  std::uint64_t fileSize_;
  const ArchiveReadOptions& options_;
  ArchiveListing listing_;
  // Both buffers are made once per parser and reused for each block; their 1 MiB size also fits
  // zlib's uInt counters.
  std::vector<unsigned char> inflateInput_ = std::vector<unsigned char>(inflateChunk);
  std::vector<unsigned char> inflateOutput_ = std::vector<unsigned char>(inflateChunk);
};

}  // namespace

ArchiveListing readArchive(const std::filesystem::path& archive,
                           const ArchiveReadOptions& options) {
  detail::UniqueFd fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || fstat(fd.get(), &status) != 0) {
    return ArchiveListing{.error = detail::systemError("cannot open " + archive.native()),
                          .directoryOffset = 0,
                          .rootCount = 0,
                          .entries = {}};
  }
  // The size is taken once here, and the bounds of the whole parse rest on it.
  return ArchiveParser(fd.get(), static_cast<std::uint64_t>(status.st_size), options).parse();
}

// Drops the offsets, stored sizes and child counts, which have no counterpart in a tree on disk,
// and keeps the table order. Directories get size 0 and crc 0, the defaults of their entries.
std::vector<TreeEntry> treeOf(const ArchiveListing& listing) {
  std::vector<TreeEntry> tree;
  tree.reserve(listing.entries.size());
  for (const ArchiveEntry& entry : listing.entries) {
    tree.push_back({.path = entry.path,
                    .isDirectory = entry.isDirectory,
                    .size = entry.uncompressedSize,
                    .crc = entry.crc,
                    .contents = entry.contents});
  }
  return tree;
}

// Searches from the front for an exact match of the full path, such as "d/b". The pointer leads
// into the listing, so it is valid only while the listing lives and its entries are not changed.
const ArchiveEntry* findEntry(const ArchiveListing& listing, std::string_view path) {
  for (const ArchiveEntry& entry : listing.entries) {
    if (entry.path == path) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace vadero::test
