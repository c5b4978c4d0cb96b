/*
 * Builds the prompt and maps the one character read back to an answer; the match is
 * case-sensitive, so "Y" is a no, while missing input stays distinct.
 */
#include "shell/overwrite_question.hpp"

#include <optional>

namespace vadero {

std::string overwriteQuestion(std::string_view shownName) {
  return std::string(shownName) + " already exists. Overwrite? (y/n/a):";
}

OverwriteAnswer readOverwriteAnswer(platform::Console& console) {
  const std::optional<char> answer = console.readAnswer();
  if (!answer) return OverwriteAnswer::Missing;
  switch (*answer) {
    case 'y': return OverwriteAnswer::Yes;
    case 'a': return OverwriteAnswer::All;
    default: return OverwriteAnswer::No;
  }
}

}  // namespace vadero
