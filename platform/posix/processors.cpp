#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/processors.hpp"

namespace vadero::platform {
namespace {

// Asks with a mask large enough for the machine, which may have more
// processors than a cpu_set_t holds.
unsigned affinityProcessors() {
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const bool known = sched_getaffinity(0, bytes, set) == 0;
    const int count = known ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (known) return static_cast<unsigned>(count);
    if (errno != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The cgroup v2 group of this process, as /proc/self/cgroup names it ("0::/path").
std::optional<std::string> unifiedGroup() {
  const std::string lines = contentsOf("/proc/self/cgroup");
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string_view line(lines.data() + start, end - start);
    if (line.starts_with("0::")) return std::string(line.substr(3));
    start = end + 1;
  }
  return std::nullopt;
}

// The tightest quota of the group and the groups above it.
std::optional<unsigned> quotaProcessors() {
  auto group = unifiedGroup();
  if (!group) return std::nullopt;
  std::optional<unsigned> tightest;
  // "/a/b", then "/a", then "" (the root, which has no quota of its own).
  for (std::string path = *group;; path.resize(path.rfind('/'))) {
    const auto quota = processorsOfQuota(contentsOf("/sys/fs/cgroup" + path + "/cpu.max"));
    if (quota && (!tightest || *quota < *tightest)) tightest = quota;
    if (path.find('/') == std::string::npos) break;
  }
  return tightest;
}

}  // namespace

unsigned usableProcessors() {
  unsigned count = affinityProcessors();
  if (auto quota = quotaProcessors()) count = std::min(count, *quota);
  return std::max(count, 1u);
}

}  // namespace vadero::platform
