#include "archive/table_reader.hpp"

#include <algorithm>
#include <iterator>

#include "archive/counted.hpp"
#include "archive/entry_names.hpp"

namespace vadero {
namespace {

// How much of the table is read at a time.
constexpr std::size_t kWindowSize = 64 * 1024;

}  // namespace

OpenedArchive openArchive(ByteSource& source) {
  OpenedArchive opened;
  const std::uint64_t size = source.size();
  unsigned char bytes[kHeaderSize];
  auto got =
      size < kHeaderSize ? platform::Result<std::size_t>(std::size_t{0}) : source.readAt(0, bytes);
  if (!got) {
    opened.fatal = wholeArchiveProblem("cannot be read: " + got.error().text());
    return opened;
  }
  if (got.value() < kHeaderSize) {
    opened.fatal =
        wholeArchiveProblem("too short for an archive (" + counted(size, "byte", "bytes") + ")");
    return opened;
  }
  const std::optional<Header> header = decodeHeader(bytes);
  if (!header) {
    opened.fatal = wholeArchiveProblem("not a RAZOZOZU archive");
    return opened;
  }
  opened.header = *header;
  const std::uint64_t offset = header->directoryOffset;
  if (offset < kHeaderSize) {
    opened.fatal = wholeArchiveProblem("the table offset " + std::to_string(offset) +
                                       " lies inside the header");
  } else if (offset > size) {
    opened.fatal = wholeArchiveProblem("the table offset " + std::to_string(offset) +
                                       " lies past the end of the file (" +
                                       counted(size, "byte", "bytes") + ")");
  }
  return opened;
}

TableReader::TableReader(ByteSource& source, const Header& header)
    : source_(source),
      tableOffset_(header.directoryOffset),
      position_(header.directoryOffset),
      buffer_(new unsigned char[kWindowSize]) {}

std::optional<std::span<const unsigned char>> TableReader::window(std::size_t count) {
  const std::uint64_t bufferEnd = bufferStart_ + bufferLength_;
  if (position_ < bufferStart_ || position_ + count > bufferEnd) {
    const std::uint64_t size = source_.size();
    const std::uint64_t left = position_ < size ? size - position_ : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowSize));
    auto got = source_.readAt(position_, std::span(buffer_.get(), want));
    if (!got) {
      fail("cannot be read: " + got.error().text());
      return std::nullopt;
    }
    bufferStart_ = position_;
    bufferLength_ = got.value();
  }
  const std::size_t skip = static_cast<std::size_t>(position_ - bufferStart_);
  return std::span<const unsigned char>(buffer_.get() + skip, bufferLength_ - skip);
}

bool TableReader::readRootCount() {
  const auto bytes = window(kRootCountSize);
  if (!bytes) return false;
  if (bytes->size() < kRootCountSize) {
    fail("the table is cut short at offset " + std::to_string(position_));
    return false;
  }
  const std::uint32_t count = readBigEndian32(bytes->data());
  position_ += kRootCountSize;
  frames_.push_back(Frame{count, count, 0, false, {}});
  return true;
}

bool TableReader::next() {
  if (ended_) return false;
  if (frames_.empty() && !readRootCount()) return false;
  while (frames_.size() > 1 && frames_.back().remaining == 0) frames_.pop_back();
  if (frames_.back().remaining == 0) {
    endAfterRoot();
    return false;
  }
  const auto bytes = window(kMaxRecordSize);
  if (!bytes) return false;
  if (bytes->empty()) {
    endWithMissingEntries();
    return false;
  }
  const DecodedRecord record = decodeRecord(*bytes, entry_);
  if (record.status == RecordStatus::Truncated) {
    fail("the table is cut short at offset " + std::to_string(position_));
    return false;
  }
  if (record.status == RecordStatus::UnknownType) {
    fail("the record at offset " + std::to_string(position_) + " has the unknown type " +
         std::to_string(record.type));
    return false;
  }
  position_ += record.length;

  Frame& parent = frames_.back();
  --parent.remaining;
  depth_ = frames_.size() - 1;
  path_.resize(parent.pathLength);
  if (depth_ > 0) path_ += '/';
  path_ += entry_.name;
  judge(parent);
  if (entry_.isDirectory) {
    frames_.push_back(
        Frame{entry_.childCount, entry_.childCount, path_.size(), verdict_ != Verdict::Sound, {}});
  }
  return true;
}

void TableReader::judge(Frame& parent) {
  refusal_.clear();
  if (parent.skipped) {
    verdict_ = Verdict::InsideRefused;
  } else if (auto refusal = nameRefusal(entry_.name, NameRules::Everywhere)) {
    verdict_ = Verdict::Refused;
    refusal_ = std::move(*refusal);
  } else if (!parent.names.insert(entry_.name).second) {
    verdict_ = Verdict::Refused;
    refusal_ = "its directory already holds an entry of that name";
  } else {
    verdict_ = Verdict::Sound;
  }
}

void TableReader::skipChildren() {
  if (!entry_.isDirectory || ended_) return;
  Frame& frame = frames_.back();
  frame.skipped = true;
  frame.names.clear();
}

void TableReader::endWithMissingEntries() {
  ended_ = true;
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    if (frame->remaining == 0) continue;
    const std::string missing = "the table ends with " + std::to_string(frame->remaining) +
                                " of its " + std::to_string(frame->declared);
    if (std::next(frame) == frames_.rend()) {  // the root's
      problems_.push_back(wholeArchiveProblem(missing + " root entries missing"));
    } else {
      problems_.push_back(
          ArchiveProblem{path_.substr(0, frame->pathLength) + "/", missing + " entries missing"});
    }
  }
}

void TableReader::endAfterRoot() {
  ended_ = true;
  const std::uint64_t size = source_.size();
  if (position_ < size) {
    problems_.push_back(
        wholeArchiveProblem(counted(size - position_, "byte", "bytes") + " after the table"));
  }
}

void TableReader::fail(std::string reason) {
  ended_ = true;
  problems_.push_back(wholeArchiveProblem(std::move(reason)));
}

}  // namespace vadero
