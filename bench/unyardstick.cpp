// The least work testing an archive can take with zlib on one core: read the
// table, and inflate each file's block with one uncompress() call into a
// buffer of the size its prefix announces. It checks that each call succeeds
// and gives that size; nothing else (no names, no order, no overlap).
//
//   unyardstick ARCHIVE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "unyardstick: %s\n", what);
  std::exit(1);
}

std::uint64_t be(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

void readAt(int fd, void* to, std::size_t size, std::uint64_t offset) {
  if (pread(fd, to, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
    fail("short read");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: unyardstick ARCHIVE");
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) fail("cannot open the archive");
  unsigned char header[20];
  readAt(fd, header, sizeof header, 0);
  const std::uint64_t tableOffset = be(header + 8, 8);
  std::vector<unsigned char> table(static_cast<std::size_t>(st.st_size) - tableOffset);
  readAt(fd, table.data(), table.size(), tableOffset);

  std::vector<unsigned char> block, output;
  std::size_t at = 4;
  while (at < table.size()) {
    const std::size_t nameLength = table[at];
    const bool isDirectory = table[at + 1 + nameLength] == 1;
    at += 2 + nameLength;
    if (!isDirectory) {
      const std::uint64_t offset = be(&table[at], 8), stored = be(&table[at + 8], 8);
      at += 16;
      block.resize(stored);
      readAt(fd, block.data(), stored, offset);
      const uLongf size = block[0] | block[1] << 8 | block[2] << 16 | uLongf{block[3]} << 24;
      output.resize(size);
      uLongf length = size;
      if (uncompress(output.data(), &length, block.data() + 4, stored - 4) != Z_OK ||
          length != size) {
        fail("a block does not inflate to its size");
      }
    }
    at += 4;
  }
  return 0;
}
