#pragma once

// This process's soft limit on open files set for a scope, and put back after it.

#include <sys/resource.h>

#include <cstdlib>

namespace vadero::test {

class OpenFilesLimit {
 public:
  // Aborts where the limit cannot be read or set: the case would not test what it says.
  explicit OpenFilesLimit(rlim_t soft) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) std::abort();
    rlimit changed = saved_;
    changed.rlim_cur = soft;
    if (setrlimit(RLIMIT_NOFILE, &changed) != 0) std::abort();
  }
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;
  ~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

  // The hard limit, the highest the soft one can be set to.
  static rlim_t hard() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) std::abort();
    return limit.rlim_max;
  }

 private:
  rlimit saved_{};
};

}  // namespace vadero::test
