// How many processors this process may run on.
#pragma once

#include <optional>
#include <string_view>

namespace vadero::platform {

// The processors of the process's CPU affinity mask, fewer where a cgroup
// CPU quota allows less time than that; at least 1.
unsigned usableProcessors();

// The processors' worth of time a cgroup v2 "cpu.max" file allows ("QUOTA
// PERIOD", in microseconds), rounded up; nothing when it sets no limit
// ("max ...") or cannot be read.
std::optional<unsigned> processorsOfQuota(std::string_view cpuMax);

}  // namespace vadero::platform
