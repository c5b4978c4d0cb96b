// The library's reads of a file: whole into a buffer, handed to a callback,
// streamed in pieces, and from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/library/library_support.hpp"
#include "tests/support/archive_bytes.hpp"
#include "vadero/vadero.h"

namespace vadero::test {
namespace {

// Entry 4 is zone2.bin with its 300000 bytes. A failed read must tell the size needed and leave
// the archive fit for a second try with a larger buffer.
TEST(LibraryReadTest, ABufferTooSmallTellsTheSizeAndTheArchiveReadsOn) {
  const InMemory archive(nestedArchive());
  std::string buffer(10, '\0');
  size_t length = 0;
  EXPECT_EQ(said(vadero_read_file(archive.get(), 4, buffer.data(), buffer.size(), &length)),
            "4 data/levels/zone2.bin: the file needs 300000 bytes");
  EXPECT_EQ(length, 300000u);
  buffer.resize(length);
  EXPECT_EQ(said(vadero_read_file(archive.get(), 4, buffer.data(), buffer.size(), &length)), "ok");
  EXPECT_EQ(buffer, std::string(300000, 'z'));
  // Entry 1 is the directory data. The buffer is large enough by now, so the refusal can come from
  // the kind of the entry alone.
  EXPECT_EQ(said(vadero_read_file(archive.get(), 1, buffer.data(), buffer.size(), &length)),
            "2 no such file");
  EXPECT_EQ(said(vadero_read_file(archive.get(), 3, nullptr, 0, &length)),
            "4 data/levels/zone1.bin: the file needs 8 bytes");
}

// Blocks that inflate past their size prefix, read into a buffer of exactly that size on
// the heap: inflated straight into the caller's buffer, not a byte may go past it (the
// address sanitizer tells), whether zlib streams the block or libdeflate takes it whole.
TEST(LibraryReadTest, ABlockThatInflatesPastItsSizeWritesNothingPastTheBuffer) {
  const std::string zeros(1 << 20, '\0');
  const std::string big(3 << 20, 'q');
  // The blocks claim 10 bytes but hold 1 MiB, claim 10 but hold 3 MiB, and claim 2 MiB but hold 3
  // MiB, so the overrun is met with small and large buffers.
  const InMemory archive(HandMadeArchive()
                             .fileOfBlock("whole", littleEndian32(10) + compressed(zeros, 9))
                             .fileOfBlock("streamed", littleEndian32(10) + compressed(big, 6))
                             .fileOfBlock("bigger", littleEndian32(2 << 20) + compressed(big, 6))
                             .bytes(3));
  for (vadero_entry file = 0; file < 3; ++file) {
    uint64_t size = 0;
    ASSERT_EQ(said(vadero_file_size(archive.get(), file, &size)), "ok");
    // The vector has exactly the claimed size. Any slack would give a stray write room to go
    // unnoticed.
    std::vector<char> exact(size);
    size_t length = 0;
    EXPECT_TRUE(said(vadero_read_file(archive.get(), file, exact.data(), exact.size(), &length))
                    .starts_with("35 "))
        << file;
  }
}

TEST(LibraryReadTest, AWriteCallbackTakesAFileInPiecesAndMayStopTheRead) {
  const InMemory archive(nestedArchive());
  HandedOver whole;
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 4, &HandedOver::take, &whole)), "ok");
  EXPECT_EQ(whole.bytes, std::string(300000, 'z'));
  HandedOver stopped;
  stopped.stopAfter = 1;
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 4, &HandedOver::take, &stopped)),
            "8 data/levels/zone2.bin: the read was stopped");
  // One piece and no more: the callback must not be called again once it has returned 1.
  EXPECT_EQ(stopped.pieces, 1u);
  EXPECT_EQ(readHandedOver(archive.get(), 4), "= " + whole.bytes);
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 4, nullptr, nullptr)), "2 a null pointer");
  EXPECT_EQ(said(vadero_read_file_to(archive.get(), 1, &HandedOver::take, &stopped)),
            "2 no such file");
  // A null archive counts as having no such file, unlike the null callback above, which is
  // reported as a null pointer.
  EXPECT_EQ(said(vadero_read_file_to(nullptr, 4, &HandedOver::take, &stopped)), "2 no such file");
}

TEST(LibraryReadTest, StreamsGiveTheSameBytesInPiecesOfAnySize) {
  const InMemory archive(nestedArchive());
  // The sizes run from a single byte to 1 MiB, which is more than the whole file, so one read may
  // meet the end of the contents before its buffer is full.
  for (const std::size_t piece : {1u, 7u, 4096u, 1u << 20})
    EXPECT_EQ(readStreamed(archive.get(), 4, piece), "= " + std::string(300000, 'z')) << piece;
  vadero_stream* stream = nullptr;
  // Entry 6 is the empty directory; a refused open must leave the stream pointer null.
  EXPECT_EQ(said(vadero_stream_open(archive.get(), 6, &stream)), "2 no such file");
  EXPECT_EQ(stream, nullptr);
}

TEST(LibraryReadTest, AFailedStreamKeepsFailingAndOtherReadsGoOn) {
  std::string bad = blockOf("contents");
  // Flipping one bit in the last byte spoils the checksum that ends a zlib stream and leaves the
  // compressed data before it whole.
  bad.back() = static_cast<char>(bad.back() ^ 1);
  const InMemory archive(HandMadeArchive().fileOfBlock("bad", bad).file("good", "fine").bytes(2));
  vadero_stream* stream = nullptr;
  ASSERT_EQ(said(vadero_stream_open(archive.get(), 0, &stream)), "ok");
  char buffer[64];
  size_t length = 0;
  // The buffer of 64 bytes takes the 8 bytes of contents at once, so the first read already
  // reaches the checksum. The second must repeat the error and not report a clean end.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(said(vadero_stream_read(stream, buffer, sizeof buffer, &length)),
              "34 bad: the stream is broken: incorrect data check");
  }
  vadero_stream_close(stream);
  EXPECT_EQ(readWhole(archive.get(), 1), "= fine");
}

TEST(LibraryThreadsTest, EightThreadsReadOneArchiveAtOnce) {
  HandMadeArchive made;
  constexpr int kFiles = 64;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // File i has 1000 * i letters and then its number: file 0 is "0" and file 63 has 63002 bytes.
    // No two files are alike, so mixed-up reads are noticed.
    contents.push_back(std::string(1000 * i, static_cast<char>('a' + i % 26)) + std::to_string(i));
    made.file("f" + std::to_string(i), contents.back());
  }
  std::string broken = blockOf("broken");
  // Byte 6 comes after the 4 bytes of size prefix and the 2 bytes of zlib header, so the damage is
  // in the compressed data itself.
  broken[6] = static_cast<char>(broken[6] ^ 0x55);
  made.fileOfBlock("broken", broken);
  const std::string bytes = made.bytes(kFiles + 1);
  const InMemory archive(bytes);
  std::vector<std::thread> threads;
  // A thread counts in its own element, so the counters need no lock. They are compared after the
  // threads are joined.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kFiles; ++i) {
          // Threads start 8 files apart, thread 0 at file 0 and thread 7 at 56, so they read
          // different files at once and still cover all 64 in a round.
          const int file = (i + t * 8) % kFiles;
          const std::string expected = "= " + contents[file];
          if (readWhole(archive.get(), file) != expected) ++wrong[t];
          if (readStreamed(archive.get(), file, 100 + t) != expected) ++wrong[t];
          // The broken file has index 64, after the sound ones. Its failures, mixed in with the
          // good reads, must not upset other threads.
          if (readWhole(archive.get(), kFiles).starts_with("=")) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace vadero::test
