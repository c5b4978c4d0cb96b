#include "unvadero/listing.hpp"

#include "terminal/shown_name.hpp"
#include "text/counted.hpp"
#include "unvadero/report.hpp"

namespace vadero::unvadero {
namespace {

std::string column(std::string value) {
  if (value.size() < 10) value.insert(0, 10 - value.size(), ' ');
  return value;
}

}  // namespace

std::string fileLine(std::uint32_t size, std::uint64_t storedSize, std::string_view path) {
  return column(std::to_string(size)) + " " + column(std::to_string(storedSize)) + "  " +
         terminal::escapedName(path);
}

std::string directoryLine(std::string_view path) {
  return column("-") + " " + column("-") + "  " + terminal::escapedName(path) + "/";
}

std::string totalsLine(std::uint64_t size, std::uint64_t storedSize, std::uint64_t files,
                       std::uint64_t directories) {
  return column(std::to_string(size)) + " " + column(std::to_string(storedSize)) + "  " +
         counted(files, "file", "files") + ", " + counted(directories, "directory", "directories");
}

}  // namespace vadero::unvadero
