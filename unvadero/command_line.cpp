/*
 * Turns the arguments into one Command, or into a Misuse command that carries the message to show.
 * A first pass collects flags, operands and the directory, and stops at once on an unknown option
 * or a -d without a value. Conflicts are judged afterwards, over the whole line, so the order of
 * the options does not matter to them.
 */
#include "unvadero/command_line.hpp"

#include "terminal/shown_name.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {
namespace {

struct Flags {
  bool replace = false, keep = false, verbose = false, list = false, test = false, print = false;
  bool names = false, rawNames = false, oneLevel = false, directory = false, help = false;
  bool version = false;
};

Command misuse(std::string what) {
  Command command;
  command.mode = Mode::Misuse;
  command.misuse = std::move(what);
  return command;
}

// Checks the flags against one another and the operands.
Command settle(const Flags& flags, Command command, std::vector<std::string> operands) {
  // Help, then version, wins over the conflicts below and over a missing archive, but not over an
  // error the parsing has already returned.
  if (flags.help) return Command{.mode = Mode::Help};
  if (flags.version) return Command{.mode = Mode::Version};
  if (flags.replace && flags.keep) return misuse("-o and -n contradict each other.");
  // One letter for each mode asked for, in this fixed order: "-1 -l" gives "l1", so the message
  // names -l first.
  const std::string modes = std::string(flags.list ? "l" : "") + (flags.test ? "t" : "") +
                            (flags.print ? "p" : "") + (flags.names ? "1" : "") +
                            (flags.rawNames ? "0" : "");
  if (modes.size() > 1) {
    return misuse(std::string("-") + modes[0] + " and -" + modes[1] + " contradict each other.");
  }
  if (flags.oneLevel && !flags.names && !flags.rawNames) {
    return misuse("-c goes only with -1 or -0.");
  }
  if (operands.empty()) return misuse("No archive given.");
  if (flags.list || flags.test) {
    if (flags.replace || flags.keep || flags.verbose || flags.directory || operands.size() > 1) {
      return misuse(std::string(flags.list ? "-l" : "-t") + " takes nothing but the archive.");
    }
    command.mode = flags.list ? Mode::List : Mode::Test;
  }
  // Standard output carries the contents or the names alone, and nothing is written to disk.
  if (flags.print || flags.names || flags.rawNames) {
    // At most one mode has got this far, so `modes` is exactly the letter to name.
    if (flags.replace || flags.keep || flags.verbose || flags.directory) {
      return misuse("-" + modes + " takes nothing but the archive and PATHs.");
    }
    // -1 and -0 share a mode; `rawNames` tells them apart.
    command.mode = flags.print ? Mode::Print : Mode::Names;
  }
  command.rawNames = flags.rawNames;
  command.oneLevel = flags.oneLevel;
  command.existing = flags.replace ? Existing::Replace
                     : flags.keep  ? Existing::Keep
                                   : Existing::Ask;
  command.verbose = flags.verbose;
  command.archive = operands.front();
  // There is at least one operand by now, so this range is valid, and empty when the archive
  // stands alone.
  command.paths.assign(operands.begin() + 1, operands.end());
  return command;
}

}  // namespace

Command parseCommandLine(std::span<const std::string_view> arguments) {
  Flags flags;
  Command command;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" and an empty argument are operands too, as is everything after the first "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.emplace_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help") {
      flags.help = true;
    } else if (argument == "--version") {
      flags.version = true;
    } else if (argument.starts_with("--")) {
      return misuse("Unknown option " + terminal::escapedNameInMessage(argument) + ".");
    } else {
      for (std::size_t j = 1; j < argument.size(); ++j) {
        switch (argument[j]) {
          case 'o': flags.replace = true; break;
          case 'n': flags.keep = true; break;
          case 'v': flags.verbose = true; break;
          case 'l': flags.list = true; break;
          case 't': flags.test = true; break;
          case 'p': flags.print = true; break;
          case '1': flags.names = true; break;
          case '0': flags.rawNames = true; break;
          case 'c': flags.oneLevel = true; break;
          case 'h': flags.help = true; break;
          case 'd': {
            // The value is the rest of the cluster or else the whole next argument, even one that
            // begins with a dash: "-vdout" sets verbose and the directory "out", as "-vd out"
            // does.
            flags.directory = true;
            if (j + 1 < argument.size()) {
              command.directory = argument.substr(j + 1);
            } else if (i + 1 < arguments.size()) {
              command.directory = arguments[++i];
            } else {
              // Drops the value of an earlier -d, so that "-d out -d" is refused too.
              command.directory.clear();
            }
            if (command.directory.empty()) return misuse("Option -d needs a directory.");
            // The rest of the cluster was the value, so none of its letters may be read as flags.
            j = argument.size();
            break;
          }
          default:
            return misuse("Unknown option -" +
                          terminal::escapedNameInMessage(argument.substr(j, 1)) + ".");
        }
      }
    }
  }
  return settle(flags, std::move(command), std::move(operands));
}

}  // namespace vadero::unvadero
