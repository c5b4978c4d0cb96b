#include "tests/support/output.hpp"

namespace vadero::test {

Verbosity verbosityOf(std::string_view optionWord) {
  if (optionWord.find('s') != std::string_view::npos) {
    return Verbosity::silent;
  }
  return optionWord.find('v') != std::string_view::npos ? Verbosity::verbose : Verbosity::normal;
}

std::string verbosityLetter(Verbosity verbosity) {
  switch (verbosity) {
    case Verbosity::silent: return "s";
    case Verbosity::normal: return "";
    case Verbosity::verbose: return "v";
  }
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

void PrintTo(Verbosity verbosity, std::ostream* out) { *out << nameOf(verbosity); }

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

const std::string unvaderoUsageText =
    "Usage: unvadero [-o | -n] [-v] [-d DIR] ARCHIVE [PATH...]   extract\n"
    "       unvadero -l ARCHIVE                                  list\n"
    "       unvadero -t ARCHIVE                                  test\n"
    "       unvadero -p ARCHIVE [PATH...]                        print\n"
    "       unvadero -h | --help\n"
    "       unvadero --version\n"
    "\n"
    "Extracts, lists, tests or prints a RAZOZOZU archive made by vadero.\n"
    "\n"
    "  -d DIR     extract into DIR, made with its parents if missing (default: .)\n"
    "  -o         replace existing files without asking\n"
    "  -n         keep existing files without asking\n"
    "  -v         print each path as it is extracted\n"
    "  -l         list the entries: size, stored size, path\n"
    "  -t         test the archive strictly\n"
    "  -p         write the files' contents to standard output, one after another\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "A PATH such as \"a/b\" extracts that entry, everything under it and the\n"
    "directories leading to it.\n";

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

std::string messageLine(std::string_view text, Verbosity verbosity) {
  return verbosity == Verbosity::silent ? std::string() : std::string(text) + '\n';
}

std::string baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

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
    lines[entry.path] = entryLines({entry}, verbosity);
  }
  return lines;
}

}  // namespace vadero::test
