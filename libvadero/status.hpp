// What the interface's calls give back on failure: a code that never
// changes, the entry's path if one is concerned, and the reason in English.
#pragma once

#include <string>

#include "archive/block_claims.hpp"
#include "archive/block_inflater.hpp"
#include "archive/table_reader.hpp"
#include "vadero/vadero.h"

struct vadero_status {
  vadero_code code = VADERO_OK;
  std::string path;
  std::string reason;
  std::string message;
};

namespace vadero::library {

// A status the caller frees; the one for running out of memory is never
// allocated.
vadero_status* makeStatus(vadero_code code, std::string path, std::string reason);
// The same for an entry, whose path may be empty.
vadero_status* entryStatus(vadero_code code, std::string path, std::string reason);
vadero_status* outOfMemory();
bool isStatic(const vadero_status* status);

// The code a block's failure comes under.
vadero_code codeOf(BlockStatus status);

// The code a problem of the header or the table comes under.
vadero_code codeOf(ProblemKind kind);

// A problem the table reader or the header check found, under its code.
vadero_status* problemStatus(const ArchiveProblem& problem, vadero_code code);

}  // namespace vadero::library
