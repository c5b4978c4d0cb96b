#pragma once

// What vadero prints: the usage text, the overwrite question, and the line for each entry it
// packs at each verbosity, built from the entries the tests expect; and unvadero's usage text
// and the options it lists.

#include "tests/support/tree.hpp"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vadero::test {

enum class Verbosity { silent, normal, verbose };
// The verbosity an option word asks for: "s" wins over "v", anything else is normal.
Verbosity verbosityOf(std::string_view optionWord);
// The letter that asks for it in an option word: "" for normal.
std::string verbosityLetter(Verbosity verbosity);
// "Silent", "Normal" or "Verbose", for case names and messages.
std::string nameOf(Verbosity verbosity);
void PrintTo(Verbosity verbosity, std::ostream* out);

// The usage text, as vadero prints it for a bad command line or none.
extern const std::string usageText;
// The overwrite question, which vadero asks for an archive named as on the command line and
// unvadero for a path it would replace.
std::string question(std::string_view name);

// unvadero's usage text, as `unvadero --help` prints it (run once).
const std::string& unvaderoUsageText();

// An option a usage text lists on a line of its own: "-d" with its argument ("  -d DIR  ..."),
// "-h" and "--help" ("  -h, --help ...").
struct UsageOption {
  std::string name;
  bool argument = false;  // followed by the name of one, in capitals
};
std::vector<UsageOption> optionsInUsage(std::string_view usage);

// One entry's line; silent runs print none.
std::string directoryLine(std::string_view name, Verbosity verbosity);
std::string fileLine(std::string_view name, std::uint64_t size, Verbosity verbosity);
// A "Warning: " or "Error: " line, which every verbosity but silent prints.
std::string messageLine(std::string_view text, Verbosity verbosity);

// The last component of a '/'-joined path.
std::string baseName(std::string_view path);

// The lines for these entries, in their order; each names the entry by its last component.
std::string entryLines(const std::vector<TreeEntry>& entries, Verbosity verbosity);

// The lines each entry prints, keyed by its path below the root ('/'-joined): for trees
// readDiskTree cannot read (links, special files) or where an entry prints more than its own
// line (see outputInPackingOrder). An empty string stands for "prints nothing".
using LinesByPath = std::map<std::string, std::string>;
LinesByPath linesByPath(const std::vector<TreeEntry>& entries, Verbosity verbosity);

}  // namespace vadero::test
