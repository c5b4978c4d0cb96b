/*
 * Holds the fixed texts that run() writes as they stand. The usage text goes to the console with a
 * successful exit when help is asked for, and to standard error after the message about a misuse
 * or an unusable thread count.
 */
#include "unvadero/usage.hpp"

namespace vadero::unvadero {

// Each line carries its own line feed, the last one too, so callers add none. The doubled
// backslashes near the end print as single ones, showing the "\xHH" form that Selection decodes.
const std::string_view kUsageText =
    "Usage: unvadero [-o | -n] [-v] [-d DIR] ARCHIVE [PATH...]   extract\n"
    "       unvadero -l ARCHIVE                                  list\n"
    "       unvadero -1 | -0 [-c] ARCHIVE [PATH...]              list the paths alone\n"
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
    "  -1         list the paths alone, one a line as -l shows them\n"
    "  -0         list the paths alone as they are, each ended by a NUL (xargs -0)\n"
    "  -c         with -1 or -0, only what each PATH's directory holds: one level\n"
    "  -t         test the archive strictly\n"
    "  -p         write the files' contents to standard output, one after another\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "A PATH such as \"a/b\" extracts that entry, everything under it and the\n"
    "directories leading to it. It is taken as -l shows it (\\x0A a line feed,\n"
    "\\x5C a backslash) or as it is.\n";

// Joined from adjacent literals, so VADERO_VERSION has to be a string literal.
const std::string_view kVersionLine = "unvadero " VADERO_VERSION "\n";

}  // namespace vadero::unvadero
