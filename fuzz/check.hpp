#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zobal::fuzz {

/// Ends the run as a crash when a property does not hold, so libFuzzer keeps
/// the input that broke it.
inline void check(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n",
               static_cast<int>(property.size()), property.data());
  std::abort();
}

}  // namespace zobal::fuzz
