// Extraction: the archive's sound entries made below the chosen directory,
// never outside it and never through a link.
#pragma once

#include <memory>

#include "archive/byte_source.hpp"
#include "archive/file_progress.hpp"
#include "archive/format.hpp"
#include "platform/directory.hpp"
#include "unvadero/command_line.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {

// `progress`, when given, is told of every block and every piece of it read.
void extractArchive(ByteSource& archive, const Header& header, const Command& command,
                    Report& report, FileProgress* progress = nullptr);
// The same below a directory already open in place of the chosen one.
void extractArchive(ByteSource& archive, const Header& header, const Command& command,
                    std::unique_ptr<platform::Directory> root, Report& report,
                    FileProgress* progress = nullptr);

}  // namespace vadero::unvadero
