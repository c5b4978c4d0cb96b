// Whether a file that stands where one is extracted may be replaced: as the
// command says, or as the user answers when it says to ask.
#pragma once

#include <string_view>

#include "unvadero/command_line.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {

class Replacement {
 public:
  Replacement(Existing existing, Report& report) : existing_(existing), report_(report) {}

  // Whether the user is asked: then nothing is asked before everything
  // handed over ahead of it is settled.
  bool asks() const { return existing_ == Existing::Ask; }
  // Whether `path` may be replaced, asked when it must be. "All" replaces
  // every one from here on; a question left unanswered stops the run, said
  // so.
  bool mayReplace(std::string_view path);
  bool stopped() const { return stopped_; }

 private:
  Existing existing_;
  Report& report_;
  bool stopped_ = false;
};

}  // namespace vadero::unvadero
