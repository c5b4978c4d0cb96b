#include "unvadero/usage.hpp"

namespace vadero::unvadero {

const std::string_view kUsageText =
    "Usage: unvadero [-o | -n] [-v] [-d DIR] ARCHIVE [PATH...]   extract\n"
    "       unvadero -l ARCHIVE                                  list\n"
    "       unvadero -t ARCHIVE                                  test\n"
    "       unvadero -h | --help\n"
    "       unvadero --version\n"
    "\n"
    "Extracts, lists or tests a RAZOZOZU archive made by vadero.\n"
    "\n"
    "  -d DIR     extract into DIR, made with its parents if missing (default: .)\n"
    "  -o         replace existing files without asking\n"
    "  -n         keep existing files without asking\n"
    "  -v         print each path as it is extracted\n"
    "  -l         list the entries: size, stored size, path\n"
    "  -t         test the archive strictly\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "A PATH such as \"a/b\" extracts that entry, everything under it and the\n"
    "directories leading to it.\n";

const std::string_view kVersionLine = "unvadero " VADERO_VERSION "\n";

}  // namespace vadero::unvadero
