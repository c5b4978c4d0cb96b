/*
 * Inflates one block on demand: the first read() checks the bounds, reads the size prefix and sets
 * up zlib, then each call alternates between refilling the input and inflating into the caller's
 * buffer. Failures are recorded in outcome_, and once its status is no longer Sound every later
 * read() returns 0.
 */
#include "archive/block_stream.hpp"

#include <algorithm>
#include <string>

#include "archive/archive.hpp"
#include "archive/format.hpp"

namespace vadero {

BlockStream::BlockStream(ByteSource& source, std::uint64_t offset, std::uint64_t storedSize)
    : source_(source), offset_(offset), storedSize_(storedSize) {}

BlockStream::~BlockStream() {
  if (initialised_) inflateEnd(&stream_);
}

// Hands `done` back so that read() can record a failure and still return the bytes already
// produced.
std::size_t BlockStream::fail(BlockStatus status, std::size_t done) {
  outcome_.status = status;
  return done;
}

bool BlockStream::start() {
  if (!blockFitsArchive(outcome_, source_.size(), offset_, storedSize_)) return false;
  auto prefix = readSizePrefix(source_, offset_);
  if (!prefix) {
    outcome_.error = prefix.error();
    return fail(BlockStatus::ReadFailed, 0), false;
  }
  if (!prefix.value()) return fail(BlockStatus::PastEndOfFile, 0), false;
  outcome_.declaredSize = *prefix.value();
  input_.reset(new unsigned char[kInputSize]);
  // zlib fails to start only for want of memory.
  if (inflateInit(&stream_) != Z_OK) {
    failForZlib(outcome_, Z_MEM_ERROR, nullptr);
    return false;
  }
  initialised_ = true;
  position_ = offset_ + kBlockPrefixSize;
  // Cannot wrap: blockFitsArchive has already refused a block shorter than its prefix.
  remaining_ = storedSize_ - kBlockPrefixSize;
  return true;
}

// More of the block into the input; false on a failure, said in the outcome.
bool BlockStream::fill() {
  // Reached only while the stream wants more input, so a used-up block means that it was cut
  // short.
  if (remaining_ == 0) return fail(BlockStatus::CutShort, 0), false;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kInputSize));
  auto got = source_.readAt(position_, std::span(input_.get(), want));
  if (!got) {
    outcome_.error = got.error();
    return fail(BlockStatus::ReadFailed, 0), false;
  }
  if (got.value() < want) return fail(BlockStatus::PastEndOfFile, 0), false;
  stream_.next_in = input_.get();
  stream_.avail_in = static_cast<uInt>(want);
  position_ += want;
  remaining_ -= want;
  return true;
}

// The stream has ended with `done` bytes of this read handed out.
std::size_t BlockStream::ended(std::size_t done) {
  // Unused bytes may be in the input or still unread: 10 left in the buffer and 300 not yet read
  // make 310.
  settleStreamEnd(outcome_, stream_.avail_in + remaining_);
  ended_ = !failed();
  return done;
}

std::size_t BlockStream::read(std::span<unsigned char> buffer) {
  if (failed() || ended_) return 0;
  if (!initialised_ && !start()) return 0;
  std::size_t done = 0;
  // Once the size prefix's worth is out, the stream must end without a byte more.
  unsigned char probe = 0;
  // A buffer filled exactly returns before the stream's end is checked, so the caller must read on
  // until 0.
  while (done < buffer.size()) {
    if (stream_.avail_in == 0 && !fill()) return done;
    const std::uint64_t allowed = outcome_.declaredSize - outcome_.inflatedSize;
    const bool probing = allowed == 0;
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - done, allowed));
    // With a prefix of 100 and a buffer of 150, the first 100 bytes go to the buffer, then zlib
    // gets only the probe: a byte there means LongerThanPrefix, none lets it reach the stream's
    // end.
    stream_.next_out = probing ? &probe : buffer.data() + done;
    stream_.avail_out = probing ? 1 : static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
    const uInt before = stream_.avail_out;
    const int result = ::inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = before - stream_.avail_out;
    if (probing && produced > 0) return fail(BlockStatus::LongerThanPrefix, done);
    outcome_.inflatedSize += produced;
    done += produced;
    if (result == Z_STREAM_END) return ended(done);
    // Z_BUF_ERROR only means no progress was possible; the next turn refills the input or fails.
    if (result == Z_OK || result == Z_BUF_ERROR) continue;
    failForZlib(outcome_, result, stream_.msg);
    return done;
  }
  return done;
}

}  // namespace vadero
