#include "platform/arguments.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide_text.hpp"

namespace vadero::platform {

const bool kBackslashSeparates = true;

// The narrow `argv` holds the arguments in the ANSI code page, which loses
// every character outside it: they are taken from the wide command line. The
// narrow ones serve only should it fail, for want of memory.
std::vector<std::string> programArguments(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(windows::narrowed(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace vadero::platform
