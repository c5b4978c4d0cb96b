/*
 * Defines unvadero's usage text and version line as views of string literals, so both last for the
 * whole run and need no allocation.
 */
#include "unvadero/usage.hpp"

namespace vadero::unvadero {

// The included header declares this extern; without that, a const at namespace scope would be
// private to this file.
const std::string_view kUsageText =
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

// VADERO_VERSION has to be a string literal macro, since the compiler joins it with the literals
// on either side.
const std::string_view kVersionLine = "unvadero " VADERO_VERSION "\n";

}  // namespace vadero::unvadero
