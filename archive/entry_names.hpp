// Which entry names may become names on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vadero {

enum class NameRules {
  Everywhere,  // what no file system takes as one plain name
  Windows,     // that, and what Windows forbids or takes for a device
};

// Why the name may not be used, as "the name holds ...", or nothing when it may.
std::optional<std::string> nameRefusal(std::string_view name, NameRules rules);

}  // namespace vadero
