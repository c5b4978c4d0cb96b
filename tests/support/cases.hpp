#pragma once

// Tables of cases for value-parameterised tests. A case type derives from NamedCase and puts
// its name first; gtest then prints the case as that name (in failure messages and in the
// names ctest shows), and caseName names each instantiated test after it:
//
//   struct OrderCase : NamedCase {
//     const char* option;
//   };
//   INSTANTIATE_TEST_SUITE_P(Options, OrderTest,
//                            testing::Values(OrderCase{"Recursive", "-cr"}), caseName);
//
// caseName also names a tuple of such cases, verbosities and option words (testing::Combine):
// the elements' names one after the other, an option word by its letters and digits.

#include "tests/support/output.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

namespace vadero::test {

struct NamedCase {
  std::string name;  // letters, digits and '_' only: it becomes part of a gtest name
};

template <std::derived_from<NamedCase> Case>
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

namespace detail {

inline std::string nameOfPart(const NamedCase& c) { return c.name; }
inline std::string nameOfPart(Verbosity verbosity) { return nameOf(verbosity); }
inline std::string nameOfPart(std::string_view optionWord) {
  std::string name;
  for (const char c : optionWord) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    }
  }
  return name;
}

}  // namespace detail

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Param>
  std::string operator()(const testing::TestParamInfo<Param>& info) const {
    return nameOf(info.param);
  }

 private:
  template <typename Param>
  static std::string nameOf(const Param& param) {
    return detail::nameOfPart(param);
  }
  template <typename... Parts>
  static std::string nameOf(const std::tuple<Parts...>& parts) {
    return std::apply([](const auto&... part) { return (detail::nameOfPart(part) + ...); }, parts);
  }
};
inline constexpr CaseName caseName;

}  // namespace vadero::test
