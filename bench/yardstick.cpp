// The fastest this archive layout can be written with zlib on one core: for
// each regular file under DIR, read it whole, compress2() it once, and append
// a 4-byte little-endian size and the stream to OUT through a 1 MiB buffer.
// No table, no metadata, no error recovery.
//
//   yardstick LEVEL OUT DIR
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: yardstick LEVEL OUT DIR\n", stderr);
    return 2;
  }
  const int level = std::stoi(argv[1]);
  // compress2() allocates and frees ~270 KiB of deflate state per call; by
  // default glibc hands it back to the kernel each time, which costs two brk
  // calls and ~70 page faults per file (several times slower on tiny files).
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) fail(argv[2]);
  std::vector<char> out_buffer(1 << 20);
  std::setvbuf(out, out_buffer.data(), _IOFBF, out_buffer.size());

  std::vector<Bytef> input;
  std::vector<Bytef> output;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argv[3])) {
    if (!entry.is_regular_file()) continue;
    std::FILE* in = std::fopen(entry.path().c_str(), "rb");
    if (in == nullptr) fail(entry.path());
    input.resize(entry.file_size());
    if (std::fread(input.data(), 1, input.size(), in) != input.size()) fail(entry.path());
    std::fclose(in);

    uLongf length = compressBound(input.size());
    output.resize(length + 4);
    if (compress2(output.data() + 4, &length, input.data(), input.size(), level) != Z_OK) {
      std::fprintf(stderr, "%s: compress2 failed\n", entry.path().c_str());
      return 1;
    }
    for (int i = 0; i < 4; ++i) output[i] = static_cast<Bytef>(length >> (8 * i));
    if (std::fwrite(output.data(), 1, length + 4, out) != length + 4) fail(argv[2]);
  }
  if (std::fclose(out) != 0) fail(argv[2]);
}
