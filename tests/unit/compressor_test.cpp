#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "archive/archive_stream.hpp"
#include "archive/compressor.hpp"
#include "archive/pack_budget.hpp"
#include "tests/support/fixtures.hpp"

namespace vadero {
namespace {

namespace fs = std::filesystem;

// The end of the archive as a block's output.
class StreamOutput final : public BlockOutput {
 public:
  // Holds only a reference, so the stream must outlive this object; compressEntry makes a new one
  // for each entry.
  explicit StreamOutput(ArchiveStream& stream) : stream_(stream) {}
  std::span<std::byte> freeSpace() override { return stream_.freeSpace(); }
  void advance(std::size_t n) override { stream_.advance(n); }

 private:
  ArchiveStream& stream_;
};

// A file's block: deflated whole, or piece after piece, each primed with the
// bytes before it unless `unprimed` names it, and the stream ended with the
// check combined from the pieces' own.
CompressOutcome compressAny(FileCompressor& compressor, std::uint32_t size,
                            platform::FileReader& file, BlockOutput& output,
                            std::uint32_t unprimed = 0) {
  if (size <= kPieceSize) return compressor.compressFile(size, file, output);
  if (auto opened = file.openForReading(); !opened) {
    return {CompressOutcome::ReadFailed, opened.error()};
  }
  const auto count = static_cast<std::uint32_t>((size + kPieceSize - 1) / kPieceSize);
  CompressOutcome outcome;
  uLong adler = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    PieceChecks checks;
    const CompressOutcome piece =
        compressor.compressPiece(size, FilePiece{i, count}, i != unprimed, file, output, checks);
    if (piece.status != CompressOutcome::Packed) outcome = piece;
    if (piece.status != CompressOutcome::Packed && piece.status != CompressOutcome::Changed) {
      return piece;
    }
    adler = i == 0 ? checks.adler : adler32_combine(adler, checks.adler, checks.length);
  }
  const std::string check = streamCheck(static_cast<std::uint32_t>(adler));
  std::span<const std::byte> bytes = std::as_bytes(std::span(check));
  while (!bytes.empty()) {
    std::span<std::byte> room = output.freeSpace();
    const std::size_t n = std::min(room.size(), bytes.size());
    std::copy_n(bytes.begin(), n, room.begin());
    output.advance(n);
    bytes = bytes.subspan(n);
  }
  return outcome;
}

// Packs a file at the end of `out` as one thread would: on success the entry
// describes the appended block; otherwise nothing of it stays.
CompressOutcome compressEntry(FileCompressor& compressor, ArchiveEntry& entry,
                              platform::InputFile& file, ArchiveStream& out) {
  StreamOutput output(out);
  const std::uint64_t start = out.position();
  CompressOutcome outcome =
      compressAny(compressor, static_cast<std::uint32_t>(entry.listedSize), file, output);
  if (out.failed()) outcome.status = CompressOutcome::StreamFailed;
  if (outcome.status == CompressOutcome::Packed || outcome.status == CompressOutcome::Changed) {
    entry.dataOffset = start;
    entry.blockLength = out.position() - start;
  } else {
    out.rewindTo(start);
  }
  return outcome;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  return test::PseudoRandomBytes(seed).next(size);
}

// The generator's seed is fixed, so equal sizes give equal text and a test can rebuild its input.
// The words include "\r\n" and the control byte 0x1A, which must come through unaltered.
std::string textLike(std::size_t size) {
  static const std::string words[] = {"alpha ",  "beta ", "gamma\r\n",
                                      "delta\n", "\x1A",  "epsilon "};
  std::mt19937 generator(7);
  std::string out;
  while (out.size() < size) out += words[generator() % 6];
  // The loop stops at or beyond the size asked for, so the last word may have to be cut.
  out.resize(size);
  return out;
}

// Needs the expected size beforehand, as uncompress2 fails when the output does not fit. It lowers
// `consumed` to the number of input bytes it used, which shows up stray bytes between the stream's
// end and the block's.
std::string inflated(const std::string& stream, std::size_t size) {
  std::string out(size, '\0');
  uLongf length = size;
  uLong consumed = stream.size();
  EXPECT_EQ(uncompress2(reinterpret_cast<Bytef*>(out.data()), &length,
                        reinterpret_cast<const Bytef*>(stream.data()), &consumed),
            Z_OK);
  EXPECT_EQ(consumed, stream.size()) << "the stream must end where the block ends";
  out.resize(length);
  return out;
}

std::string readAll(const fs::path& path) { return test::readFile(path).value_or(""); }

void writeAll(const fs::path& path, const std::string& data) {
  EXPECT_TRUE(test::writeFile(path, data));
}

// Packs files one after another into one archive file with one compressor,
// as a run does, and hands back the archive's bytes.
class CompressorTest : public testing::Test {
 protected:
  struct Packed {
    CompressOutcome outcome;
    ArchiveEntry entry;
  };

  // Each input is a file's contents and the size the listing gave for it.
  std::vector<Packed> pack(int level,
                           const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    auto output = platform::OutputFile::createBeside((dir_ / "out.pak").string());
    EXPECT_TRUE(output.ok());
    ArchiveStream stream(std::move(output.value()));
    FileCompressor compressor(level);
    std::vector<Packed> results;
    for (const auto& [contents, listedSize] : files) {
      // The same input file is rewritten for each entry, so it has to be written before it is
      // opened and packed.
      writeAll(dir_ / "in", contents);
      auto input = platform::InputFile::open((dir_ / "in").string());
      EXPECT_TRUE(input.ok() && input->file);
      Packed packed;
      packed.entry.listedSize = listedSize;
      packed.outcome = compressEntry(compressor, packed.entry, *input->file, stream);
      results.push_back(packed);
    }
    // The archive gets its final name only on finishing, so reading it back has to wait until
    // here.
    stream.finish();
    EXPECT_FALSE(stream.failed());
    archive_ = readAll(dir_ / "out.pak");
    return results;
  }

  // Works only for entries of the latest pack() call, because each call replaces archive_.
  std::string block(const ArchiveEntry& entry) const {
    return archive_.substr(entry.dataOffset, entry.blockLength);
  }

  test::ScratchDir scratch_;
  // Must stay below scratch_: members are initialized in the order they are declared, and this one
  // reads the scratch directory's path.
  const fs::path dir_ = scratch_.path();
  std::string archive_;
};

// Below, at and above the size deflated whole, a few bytes, nothing, and a
// file of several pieces whose last is a few bytes.
std::vector<std::string> sizesThatMatter() {
  return {std::string(),
          textLike(60),
          textLike(899),
          randomBytes(kPieceSize - 1, 1),
          textLike(kPieceSize),
          randomBytes(kPieceSize + 1, 4),
          textLike(1500000) + randomBytes(70000, 2),
          textLike(3 * kPieceSize + 5)};
}

// The level a zlib header announces: 0 for levels 0 and 1, 1 up to 5, 2 for 6, 3 for 8 and 9.
// Level 7 is 2 to libdeflate and 3 to zlib: either.
int announcedLevel(const std::string& stream, int level) {
  const int announced = static_cast<unsigned char>(stream.at(1)) >> 6;
  return level == 7 && announced == 2 ? 3 : announced;
}

int levelHint(int level) {
  if (level < 0) level = 6;
  return level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
}

TEST_F(CompressorTest, EachBlockIsOneZlibStreamOfTheFileAtEveryLevel) {
  const std::vector<std::string> inputs = sizesThatMatter();
  for (int level : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& data : inputs) files.emplace_back(data, data.size());
    const auto results = pack(level, files);
    std::uint64_t expectedOffset = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const auto& [outcome, entry] = results[i];
      ASSERT_EQ(outcome.status, CompressOutcome::Packed) << level;
      EXPECT_EQ(entry.dataOffset, expectedOffset) << "blocks follow one another without a gap";
      const std::string data = block(entry);
      const auto size = static_cast<std::uint32_t>(inputs[i].size());
      EXPECT_EQ(data.substr(0, 4), std::string(reinterpret_cast<const char*>(&size), 4));
      const std::string stream = data.substr(4);
      EXPECT_TRUE(inflated(stream, inputs[i].size()) == inputs[i])
          << "level " << level << " input " << i;
      EXPECT_EQ(announcedLevel(stream, level), levelHint(level))
          << "level " << level << " input " << i;
      expectedOffset += entry.blockLength;
    }
    EXPECT_EQ(expectedOffset, archive_.size());
  }
}

// Hands out room in pieces of ever other sizes, as a buffer that fills and
// the archive's stream do, and keeps what is written.
class ChoppedOutput final : public BlockOutput {
 public:
  std::span<std::byte> freeSpace() override {
    static constexpr std::size_t kRooms[] = {1, 7, 4093, 65536 + 3, 300000, 2};
    room_.resize(kRooms[next_++ % std::size(kRooms)]);
    return std::span(room_);
  }
  void advance(std::size_t n) override {
    written_.append(reinterpret_cast<const char*>(room_.data()), n);
  }
  const std::string& written() const { return written_; }

 private:
  std::vector<std::byte> room_;
  std::size_t next_ = 0;
  std::string written_;
};

// How deflate is fed depends on the file alone, never on where the room to
// write ends: so the archive is the same for any number of threads.
TEST_F(CompressorTest, TheBlockDoesNotDependOnTheRoomItIsWrittenInto) {
  const std::vector<std::string> inputs = sizesThatMatter();
  for (int level : {0, 1, 6, 9}) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& data : inputs) files.emplace_back(data, data.size());
    const auto results = pack(level, files);
    FileCompressor compressor(level);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      writeAll(dir_ / "in", inputs[i]);
      auto input = platform::InputFile::open((dir_ / "in").string());
      ASSERT_TRUE(input.ok() && input->file);
      ChoppedOutput output;
      const auto size = static_cast<std::uint32_t>(inputs[i].size());
      ASSERT_EQ(compressAny(compressor, size, *input->file, output).status,
                CompressOutcome::Packed);
      EXPECT_TRUE(output.written() == block(results[i].entry))
          << "level " << level << " input " << i;
    }
  }
}

// A worker's buffer as the output: what is deflated is read into its free
// room, and the block is held there until, `held` bytes in, the block's turn
// comes; from then on it goes to room handed out in pieces, as the archive's
// stream does, with the buffer spare.
class BufferedOutput final : public BlockOutput {
 public:
  explicit BufferedOutput(std::size_t held) : held_(held), buffer_(packing::kWorkBuffer) {}
  std::span<std::byte> freeSpace() override {
    if (!streaming_ && used_ >= held_) {
      stream_.append(reinterpret_cast<const char*>(buffer_.data()), used_);
      used_ = 0;
      streaming_ = true;
    }
    return streaming_ ? chopped_.freeSpace() : std::span(buffer_).subspan(used_);
  }
  void advance(std::size_t n) override {
    if (streaming_) {
      chopped_.advance(n);
    } else {
      used_ += n;
    }
  }
  std::span<std::byte> spareRoom(std::size_t n) override {
    return streaming_ ? std::span(buffer_).first(n) : std::span<std::byte>{};
  }
  std::span<std::byte> ownRoom() override { return std::span(buffer_).subspan(used_); }
  std::string written() const {
    return streaming_ ? stream_ + chopped_.written()
                      : std::string(reinterpret_cast<const char*>(buffer_.data()), used_);
  }

 private:
  const std::size_t held_;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
  bool streaming_ = false;
  std::string stream_;  // what was held, once the turn came
  ChoppedOutput chopped_;
};

// What is deflated may share a worker's buffer with its block, before the
// turn comes, from the start and when it comes half-way: the block is the
// one deflated with buffers of the compressor's own, which it then never
// makes.
TEST_F(CompressorTest, TheBlockIsTheSameWhenWhatIsDeflatedSharesTheWorkersBuffer) {
  const std::vector<std::string> inputs = sizesThatMatter();
  const std::size_t never = packing::kWorkBuffer;
  for (int level : {0, 1, 6, 9}) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& data : inputs) files.emplace_back(data, data.size());
    const auto results = pack(level, files);
    for (const std::size_t held : {never, std::size_t{0}, std::size_t{300000}}) {
      FileCompressor compressor(level);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string what = "level " + std::to_string(level) + " input " + std::to_string(i) +
                                 " held " + std::to_string(held);
        writeAll(dir_ / "in", inputs[i]);
        auto input = platform::InputFile::open((dir_ / "in").string());
        ASSERT_TRUE(input.ok() && input->file);
        const auto size = static_cast<std::uint32_t>(inputs[i].size());
        if (size > kPieceSize) {
          // Each piece a job of its own, with a buffer of its own.
          ASSERT_TRUE(input->file->openForReading().ok());
          const auto count = static_cast<std::uint32_t>((size + kPieceSize - 1) / kPieceSize);
          std::string written;
          uLong adler = 1;
          for (std::uint32_t p = 0; p < count; ++p) {
            BufferedOutput output(held);
            PieceChecks checks;
            ASSERT_EQ(
                compressor
                    .compressPiece(size, FilePiece{p, count}, true, *input->file, output, checks)
                    .status,
                CompressOutcome::Packed)
                << what;
            written += output.written();
            adler = p == 0 ? checks.adler : adler32_combine(adler, checks.adler, checks.length);
          }
          written += streamCheck(static_cast<std::uint32_t>(adler));
          EXPECT_TRUE(written == block(results[i].entry)) << what;
        } else {
          BufferedOutput output(held);
          ASSERT_EQ(compressor.compressFile(size, *input->file, output).status,
                    CompressOutcome::Packed)
              << what;
          EXPECT_TRUE(output.written() == block(results[i].entry)) << what;
        }
      }
      EXPECT_FALSE(compressor.madeBuffers()) << "level " << level << " held " << held;
    }
  }
}

// A piece deflated without the bytes before it, as when those changed
// between the reads of two pieces, still continues the stream: it refers to
// nothing before it.
TEST_F(CompressorTest, APieceDeflatedUnprimedStillContinuesTheStream) {
  const std::string data = textLike(3 * kPieceSize + 5);
  writeAll(dir_ / "in", data);
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int level : {0, 1, 6, 9}) {
    for (std::uint32_t unprimed : {1u, 2u, 3u}) {
      auto input = platform::InputFile::open((dir_ / "in").string());
      ASSERT_TRUE(input.ok() && input->file);
      FileCompressor compressor(level);
      ChoppedOutput output;
      ASSERT_EQ(compressAny(compressor, size, *input->file, output, unprimed).status,
                CompressOutcome::Packed);
      EXPECT_TRUE(inflated(output.written().substr(4), data.size()) == data)
          << "level " << level << ", piece " << unprimed << " unprimed";
    }
  }
}

TEST_F(CompressorTest, EmptyFileAtTheDefaultLevel) {
  const auto results = pack(-1, {{"", 0}});
  EXPECT_EQ(results[0].entry.blockLength, 12u);
  // The length is given because the bytes include NULs, at which a plain literal would end. 12 is
  // the 4-byte size, zero here, plus an 8-byte zlib stream of no data.
  EXPECT_EQ(archive_, std::string("\0\0\0\0\x78\x9C\x03\0\0\0\0\x01", 12));
}

TEST_F(CompressorTest, LevelZeroStoresTheBytes) {
  const std::string data = randomBytes(200000, 3);
  const auto results = pack(0, {{data, data.size()}});
  ASSERT_EQ(results[0].outcome.status, CompressOutcome::Packed);
  const std::string stream = block(results[0].entry).substr(4);
  // Stored data still carries zlib's header, block headers and checksum, so the stream is longer
  // than its input.
  EXPECT_GT(stream.size(), data.size());
  EXPECT_EQ(inflated(stream, data.size()), data);
}

TEST_F(CompressorTest, FileThatChangedSizeIsPackedAtItsListedSize) {
  // Deflated whole, and deflated as it is read.
  for (const std::string& data : {textLike(300000), textLike(kPieceSize + 5000)}) {
    const auto results = pack(6, {
                                     {data, data.size() + 1000},  // shrank since it was listed
                                     {data, 1000},                // grew
                                     {data, data.size()},         // as listed
                                 });
    EXPECT_EQ(results[0].outcome.status, CompressOutcome::Changed);
    EXPECT_EQ(inflated(block(results[0].entry).substr(4), data.size() + 1000),
              data + std::string(1000, '\0'));
    EXPECT_EQ(results[1].outcome.status, CompressOutcome::Changed);
    EXPECT_EQ(inflated(block(results[1].entry).substr(4), 1000), data.substr(0, 1000));
    EXPECT_EQ(results[2].outcome.status, CompressOutcome::Packed);
    EXPECT_EQ(inflated(block(results[2].entry).substr(4), data.size()), data);
  }
}

TEST_F(CompressorTest, FailedEntryLeavesNoBytes) {
  struct Case {
    const char* what;
    int level;
    bool readable;
    CompressOutcome::Status status;
  };
  const Case cases[] = {
      // A regular file to fstat whose reading fails: offset 0 is never mapped.
      {"read error", 6, false, CompressOutcome::ReadFailed},
      // zlib refuses the level, as it would refuse to work without memory.
      {"zlib failure", 42, true, CompressOutcome::ZlibFailed},
  };
  writeAll(dir_ / "in", textLike(1000));
  for (const Case& c : cases) {
    auto output = platform::OutputFile::createBeside((dir_ / "out.pak").string());
    ASSERT_TRUE(output.ok());
    ArchiveStream stream(std::move(output.value()));
    FileCompressor compressor(c.level);
    // These 6 bytes stand for earlier archive content: the rewind must go back to position 6, not
    // to 0.
    stream.write("header");
    auto input = platform::InputFile::open(c.readable ? (dir_ / "in").string() : "/proc/self/mem");
    ASSERT_TRUE(input.ok() && input->file) << c.what;
    ArchiveEntry entry;
    entry.listedSize = 1000;
    const CompressOutcome outcome = compressEntry(compressor, entry, *input->file, stream);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    // Reads as "if unreadable, then an error code is set"; the next line does the same for zlib's
    // code, so each case checks only its own kind of error.
    EXPECT_TRUE(c.readable || outcome.readError.code != 0) << c.what;
    EXPECT_TRUE(!c.readable || outcome.zlibCode == Z_STREAM_ERROR) << c.what;
    EXPECT_EQ(stream.position(), 6u) << c.what;
    // A failed entry must not fail the stream, which can still be finished with what came before.
    stream.finish();
    EXPECT_EQ(readAll(dir_ / "out.pak"), "header") << c.what;
  }
}

}  // namespace
}  // namespace vadero
