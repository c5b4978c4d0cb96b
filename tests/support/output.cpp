/*
 * Builds the text that tests expect the programs to print: usage, the overwrite question, and the
 * lines for entries and messages at a given verbosity. entryLines makes a whole tree's output from
 * directoryLine and fileLine, and linesByPath splits the same lines up by path for checks that
 * arrange them in another order. The usage of unvadero is not written out here but taken from a
 * run of it, and optionsInUsage reads the options back out of such a text.
 */
#include "tests/support/output.hpp"

#include <algorithm>

#include "tests/support/process.hpp"

namespace vadero::test {

// The letters count anywhere in the word, and 's' wins over 'v' whatever their order: "-vs" is
// silent, "-cr9" is normal.
Verbosity verbosityOf(std::string_view optionWord) {
  if (optionWord.find('s') != std::string_view::npos) {
    return Verbosity::silent;
  }
  return optionWord.find('v') != std::string_view::npos ? Verbosity::verbose : Verbosity::normal;
}

// The reverse of verbosityOf. Normal needs no letter, as it is what a word without 's' or 'v'
// means.
std::string verbosityLetter(Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return "s";
    case Verbosity::normal: return "";
    case Verbosity::verbose: return "v";
  }
  // Reached only by a value that is none of the enumerators. With no default case above, a
  // compiler can warn when a new enumerator is not handled.
  return {};
}

std::string nameOf(Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return "Silent";
    case Verbosity::normal: return "Normal";
    case Verbosity::verbose: return "Verbose";
  }
  return {};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Verbosity's own
// namespace. Failure messages then show the name.
void PrintTo(Verbosity verbosity, std::ostream* out) { *out << nameOf(verbosity); }

// Spaces before the line ends are part of the text. The first piece is made a std::string because
// two literals cannot be joined with +.
const std::string usageText =
    std::string("vadero 0.0.1.0 \n") +
    "  A tool that creates compressed RAZOZOZU files using zlib.\n" +
    "  Written by the vadero authors.\n" + "\n" + "  " + "  " + "\n" + "Usage:\n" +
    "  vadero -<options> <pak-file> [target-dir]\n" + "\n" + "Options:\n" +
    "  c : compress files into <pak-file> (default: current directory)\n" +
    "  l : only list files, don't actually write to disk\n" +
    "  r : recurse into subdirectories\n" +
    "  f : assume 'yes' on all questions (e.g. overwrite file?)\n" +
    "  s : suppress all output except interactive warnings\n" + "  n : normal output (default)\n" +
    "  v : verbose output\n" + "0..9: compression - 0=none, 1=fast, 9=best (default: 6)\n" + "\n" +
    "Examples:\n" + "  vadero -c myrazaruv.pak modstuff \n" +
    "   --> compresses every file in directory modstuff into myrazaruv.pak\n" +
    "  vadero -cr9 myrazaruv.pak\n" +
    "   --> compresses current directory, files, and all subdirectories with\n" +
    "       best compression ratio into the file called myrazaruv.pak\n" +
    "  vadero -lv myrazaruv.pak modstuff \n" +
    "   --> verbosely lists the files and steps of compression, but writes\n" +
    "       no data to disk\n";

const std::string& unvaderoUsageText() {
  // The program runs at the first call only; later calls give the same text.
  static const std::string text = [] {
    const ProcessResult run = unpack({"--help"});
    // Anything but a clean run shows in every comparison as text no program prints.
    if (run.exitCode != 0 || !run.err.empty()) return "unvadero --help failed: " + run.err;
    return run.out;
  }();
  return text;
}

// Reads only lines that begin with exactly two spaces and a dash. "  -o, --output FILE  Write to"
// gives "-o" without an argument and "--output" with one: the capitals mark just the option before
// them, and "Write" ends the line.
std::vector<UsageOption> optionsInUsage(std::string_view usage) {
  std::vector<UsageOption> options;
  while (!usage.empty()) {
    const std::size_t end = usage.find('\n');
    std::string_view line = usage.substr(0, end);
    // Without the check for npos, end + 1 would wrap to 0 and a last line without a newline would
    // be read for ever.
    usage = end == std::string_view::npos ? std::string_view() : usage.substr(end + 1);
    if (!line.starts_with("  -")) continue;
    // The words that open the line: options, each perhaps followed by a comma, and the name
    // of an argument in capitals; the description follows.
    for (std::size_t start = line.find_first_not_of(' '); start != std::string_view::npos;
         start = line.find_first_not_of(' ', start)) {
      const std::size_t stop = std::min(line.find(' ', start), line.size());
      std::string_view word = line.substr(start, stop - start);
      start = stop;
      if (word.ends_with(',')) word.remove_suffix(1);
      if (word.starts_with('-')) {
        options.push_back({std::string(word), false});
      } else if (!options.empty() && !word.empty() &&
                 std::all_of(word.begin(), word.end(),
                             [](char c) { return c >= 'A' && c <= 'Z'; })) {
        options.back().argument = true;
      } else {
        // Stopping at the first other word keeps a dash later in the description from being taken
        // for an option.
        break;
      }
    }
  }
  return options;
}

std::string question(std::string_view name) {
  return std::string(name) + " already exists. Overwrite? (y/n/a):";
}

std::string directoryLine(std::string_view name, Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return {};
    case Verbosity::normal: return "D " + std::string(name) + '\n';
    case Verbosity::verbose: return "DIRECTORY : " + std::string(name) + '\n';
  }
  return {};
}

std::string fileLine(std::string_view name, std::uint64_t size, Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return {};
    case Verbosity::normal: return "F " + std::string(name) + '\n';
    case Verbosity::verbose:
      return "FILE : " + std::string(name) + " : (" + std::to_string(size) + " bytes)\n";
  }
  return {};
}

// Silent gives an empty string without even the newline, so the result can be appended at any
// verbosity.
std::string messageLine(std::string_view text, Verbosity verbosity) {
  return verbosity == Verbosity::silent ? std::string() : std::string(text) + '\n';
}

// A path without a slash is given back whole; one that ends in a slash gives an empty name.
std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Lines carry only the last name of a path: at normal verbosity the file "b/inner.txt" gives "F
// inner.txt". The order is that of the entries, so the caller must have arranged them.
std::string entryLines(const std::vector<TreeEntry>& entries, Verbosity verbosity) {
  std::string lines;
  for (const TreeEntry& entry : entries) {
    const std::string name = baseName(entry.path);
    lines +=
        entry.isDirectory ? directoryLine(name, verbosity) : fileLine(name, entry.size, verbosity);
  }
  return lines;
}

LinesByPath linesByPath(const std::vector<TreeEntry>& entries, Verbosity verbosity) {
  LinesByPath lines;
  for (const TreeEntry& entry : entries) {
    // A path gets its key even when silent makes its lines empty, because outputInPackingOrder
    // fails for an entry that has no lines given.
    lines[entry.path] = entryLines({entry}, verbosity);
  }
  return lines;
}

}  // namespace vadero::test
