// The least work extracting a tree can take on N threads without inflating
// anything: make its directories on one thread, then create and write its
// files with N threads, each file read whole from the source tree (warm in
// the page cache) and written with one write() call.
//
//   writefloor THREADS SOURCE TARGET
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "writefloor: %s\n", what.c_str());
  std::exit(1);
}

void copy(const fs::path& from, const fs::path& to, std::vector<char>& buffer) {
  const int in = open(from.c_str(), O_RDONLY);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0) fail("cannot read " + from.string());
  buffer.resize(static_cast<std::size_t>(st.st_size));
  if (read(in, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
    fail("short read of " + from.string());
  }
  close(in);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) fail("cannot create " + to.string());
  if (write(out, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
    fail("short write of " + to.string());
  }
  if (close(out) != 0) fail("cannot close " + to.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[1]) < 1) fail("usage: writefloor THREADS SOURCE TARGET");
  const fs::path source = argv[2], target = argv[3];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const fs::path relative = entry.path().lexically_relative(source);
    if (entry.is_directory()) {
      if (mkdir((target / relative).c_str(), 0755) != 0) fail("cannot make " + relative.string());
    } else if (entry.is_regular_file()) {
      files.push_back(relative);
    }
  }
  // Neighbours in the list go to different directories, so that the threads
  // contend as little as they can for one directory's lock.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::size_t> rank(files.size());
  {
    std::map<fs::path, std::size_t> seen;
    for (std::size_t i = 0; i < files.size(); ++i) rank[i] = seen[files[i].parent_path()]++;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < std::atoi(argv[1]); ++i) {
    threads.emplace_back([&] {
      std::vector<char> buffer;
      for (std::size_t at = next++; at < files.size(); at = next++) {
        copy(source / files[order[at]], target / files[order[at]], buffer);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return 0;
}
