/*
 * Decides whether an existing file may be replaced, from the command's choice or the user's
 * answer, which "All" turns into Replace for later calls.
 */
#include "unvadero/replacement.hpp"

namespace vadero::unvadero {

bool Replacement::mayReplace(std::string_view path) {
  if (existing_ != Existing::Ask) return existing_ == Existing::Replace;
  switch (report_.askToOverwrite(path)) {
    case OverwriteAnswer::Yes: return true;
    case OverwriteAnswer::No: return false;
    case OverwriteAnswer::All: existing_ = Existing::Replace; return true;
    case OverwriteAnswer::Missing: break;
  }
  // plainError also marks the report failed.
  report_.plainError("No answer; extraction stopped.");
  stopped_ = true;
  return false;
}

}  // namespace vadero::unvadero
