// How far the work on files has got, told chunk by chunk to whoever shows
// it: the packing of their contents, or the reading of their blocks back. Each
// compressor or reader tells its own observer, from the thread it runs on.
#pragma once

#include <cstdint>

namespace vadero {

class FileProgress {
 public:
  // Work on a file begins: `size` bytes of it are to be read (its contents
  // as listed, or its block).
  virtual void fileStarted(std::uint64_t size) = 0;
  // `count` more of them are read and dealt with.
  virtual void bytesRead(std::uint64_t count) = 0;
  // Done with the file, whatever became of it.
  virtual void fileFinished() = 0;
  // Done with a piece of a big file other than its last, each of which
  // starts as a file does: the file is done with its last piece. Only the
  // packer deflates in pieces.
  virtual void pieceFinished() {}

 protected:
  ~FileProgress() = default;
};

}  // namespace vadero
