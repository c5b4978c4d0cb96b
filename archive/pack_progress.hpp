// How far the packing of files has got, told chunk by chunk to whoever shows
// it. A compressor tells its own observer, from the thread it runs on.
#pragma once

#include <cstdint>

namespace vadero {

class PackProgress {
 public:
  // A file's contents are about to be packed: `size` bytes, as listed.
  virtual void fileStarted(std::uint64_t size) = 0;
  // `count` more of them are in its stream.
  virtual void bytesRead(std::uint64_t count) = 0;
  // Done with the file, packed or left out.
  virtual void fileFinished() = 0;

 protected:
  ~PackProgress() = default;
};

}  // namespace vadero
