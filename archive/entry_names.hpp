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

// The refusal under the rules of the platform this program runs on (Windows's
// there, the ones for every file system elsewhere): what a name extracted or
// printed here is held to.
std::optional<std::string> localNameRefusal(std::string_view name);

}  // namespace vadero
