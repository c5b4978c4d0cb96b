// Turns one file into its data block: the size prefix, then one complete
// zlib stream of the file's contents, appended at the end of the archive.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "archive/archive.hpp"
#include "archive/archive_stream.hpp"
#include "archive/file_progress.hpp"
#include "platform/file_system.hpp"

namespace vadero {

struct CompressOutcome {
  enum Status {
    Packed,
    Changed,       // packed at its listed size, but the file was not that long
    ReadFailed,    // left out: nothing of it stays in the archive
    ZlibFailed,    // left out
    StreamFailed,  // the archive could not be written: the run must stop
  };
  Status status = Packed;
  platform::SysError readError;
  int zlibCode = Z_OK;
};

// One deflate state serves the whole run and is reset for each file, and the
// file is read in fixed-size chunks, so memory does not depend on file sizes.
// The stream is the one compress2 makes of the same bytes at the same level.
class FileCompressor {
 public:
  // `progress`, when given, is told of every file and chunk packed.
  explicit FileCompressor(int level, FileProgress* progress = nullptr);
  FileCompressor(const FileCompressor&) = delete;
  FileCompressor& operator=(const FileCompressor&) = delete;
  ~FileCompressor();

  // entry.storedSize holds the listed size on entry: exactly that many bytes
  // are packed, the missing ones as zero bytes. On success dataOffset and
  // storedSize describe the appended block; otherwise nothing is appended.
  CompressOutcome compressEntry(ArchiveEntry& entry, platform::InputFile& file, ArchiveStream& out);

 private:
  int deflateInto(ArchiveStream& out, const std::byte* data, std::size_t size, int flush);
  CompressOutcome packContents(std::uint32_t listedSize, platform::InputFile& file,
                               ArchiveStream& out);

  z_stream stream_{};
  int initStatus_;
  std::unique_ptr<std::byte[]> chunk_;
  FileProgress* progress_;
};

}  // namespace vadero
