/*
 * Holds the program's name, version and help text and writes them to the console. The name line
 * and the lines after it are separate constants because the usage text and the banner join them
 * differently. Both print functions flush at the end, so nothing they wrote is left waiting when
 * the caller returns its status.
 */
#include "vadero/usage.hpp"

#include <string>

namespace vadero {

namespace {

// Adjacent literals are joined at compile time, so VADERO_VERSION must be a macro that expands to
// a string literal.
constexpr std::string_view kNameAndVersion = "vadero " VADERO_VERSION;
// The banner's lines after the name and version.
constexpr std::string_view kAbout =
    "  A tool that creates compressed RAZOZOZU files using zlib.\n"
    "  Written by the vadero authors.\n";

}  // namespace

// The text is built on the first call and kept in a static, so the returned view stays valid after
// the function returns.
std::string_view usageText() {
  // Lines 1, 22 and 27 end in a blank, and the compression line has no
  // indent: both as the text has always been.
  static const std::string kText =
      std::string(kNameAndVersion) + " \n" + std::string(kAbout) +
      "\n"
      "    \n"
      "Usage:\n"
      "  vadero -<options> <pak-file> [target-dir]\n"
      "\n"
      "Options:\n"
      "  c : compress files into <pak-file> (default: current directory)\n"
      "  l : only list files, don't actually write to disk\n"
      "  r : recurse into subdirectories\n"
      "  f : assume 'yes' on all questions (e.g. overwrite file?)\n"
      "  s : suppress all output except interactive warnings\n"
      "  n : normal output (default)\n"
      "  v : verbose output\n"
      "0..9: compression - 0=none, 1=fast, 9=best (default: 6)\n"
      "\n"
      "Examples:\n"
      "  vadero -c myrazaruv.pak modstuff \n"
      "   --> compresses every file in directory modstuff into myrazaruv.pak\n"
      "  vadero -cr9 myrazaruv.pak\n"
      "   --> compresses current directory, files, and all subdirectories with\n"
      "       best compression ratio into the file called myrazaruv.pak\n"
      "  vadero -lv myrazaruv.pak modstuff \n"
      "   --> verbosely lists the files and steps of compression, but writes\n"
      "       no data to disk\n";
  return kText;
}

void printUsage(platform::Console& console) {
  console.write(usageText());
  console.flush();
}

void printBanner(platform::Console& console) {
  console.write(kNameAndVersion);
  // No blank before the line end here, unlike the first line of the usage text.
  console.write("\n");
  console.write(kAbout);
  console.flush();
}

}  // namespace vadero
