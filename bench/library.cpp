// libvadero's figures, through its public interface alone:
//   library open ARCHIVE             opens and closes it (for the time and peak RSS of measure)
//   library lookup ARCHIVE PATHS     the median time of a look-up of each path in the file
//                                    PATHS (one a line, in random order), in nanoseconds
//   library read ARCHIVE THREADS     reads every file whole, the biggest first, into a buffer
//                                    of the thread's, on THREADS threads at once, and prints
//                                    the bytes read
#include <vadero/vadero.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(vadero_status* status) {
  std::fprintf(stderr, "library: %s\n", vadero_status_message(status));
  std::exit(1);
}

vadero_archive* open(const char* path) {
  vadero_archive* archive = nullptr;
  if (vadero_status* status = vadero_open_path(path, VADERO_OPEN_STRICT, &archive)) die(status);
  return archive;
}

int lookup(vadero_archive* archive, const char* list) {
  std::vector<std::string> paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  if (paths.size() < 100) {
    std::fprintf(stderr, "library: %s holds fewer than 100 paths\n", list);
    std::exit(1);
  }
  std::shuffle(paths.begin(), paths.end(), std::mt19937(7));
  // Batches of 100 look-ups, timed each: a clock read costs about as much as one.
  constexpr std::size_t kBatch = 100;
  std::vector<double> perLookup;
  vadero_entry entry = 0;
  for (std::size_t begin = 0; begin + kBatch <= paths.size(); begin += kBatch) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = begin; i < begin + kBatch; ++i) {
      if (vadero_status* status = vadero_lookup(archive, paths[i].data(), paths[i].size(), &entry))
        die(status);
    }
    const auto end = std::chrono::steady_clock::now();
    perLookup.push_back(std::chrono::duration<double, std::nano>(end - start).count() / kBatch);
  }
  std::nth_element(perLookup.begin(), perLookup.begin() + perLookup.size() / 2, perLookup.end());
  std::printf("%.0f\n", perLookup[perLookup.size() / 2]);
  return 0;
}

int read(vadero_archive* archive, unsigned threads) {
  // The biggest blocks first, as unvadero -t takes them: a big one taken last would leave
  // the other threads idle while it is read.
  std::vector<vadero_entry> files;
  for (vadero_entry e = 0; e < vadero_entry_count(archive); ++e) {
    if (vadero_entry_kind(archive, e) == VADERO_KIND_FILE) files.push_back(e);
  }
  std::stable_sort(files.begin(), files.end(), [&](vadero_entry a, vadero_entry b) {
    return vadero_entry_stored_size(archive, a) > vadero_entry_stored_size(archive, b);
  });
  const std::size_t count = files.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < threads; ++t) {
    readers.emplace_back([&] {
      std::vector<char> buffer(1 << 20);
      std::uint64_t bytes = 0;
      for (std::size_t i = next++; i < count; i = next++) {
        const vadero_entry e = files[i];
        size_t length = 0;
        vadero_status* status = vadero_read_file(archive, e, buffer.data(), buffer.size(), &length);
        if (status && vadero_status_code(status) == VADERO_BUFFER_TOO_SMALL) {
          vadero_status_free(status);
          buffer.resize(length);
          status = vadero_read_file(archive, e, buffer.data(), buffer.size(), &length);
        }
        if (status) die(status);
        bytes += length;
      }
      total += bytes;
    });
  }
  for (std::thread& reader : readers) reader.join();
  std::printf("%llu\n", static_cast<unsigned long long>(total.load()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "open" && argc == 3) {
    vadero_close(open(argv[2]));
    return 0;
  }
  if (mode == "lookup" && argc == 4) {
    vadero_archive* archive = open(argv[2]);
    const int status = lookup(archive, argv[3]);
    vadero_close(archive);
    return status;
  }
  if (mode == "read" && argc == 4) {
    vadero_archive* archive = open(argv[2]);
    const int status = read(archive, static_cast<unsigned>(std::atoi(argv[3])));
    vadero_close(archive);
    return status;
  }
  std::fputs("usage: library open|lookup|read ARCHIVE [PATHS|THREADS]\n", stderr);
  return 2;
}
