#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zobal::fuzz {

/// Ends the run as a crash when a property does not hold, so libFuzzer keeps
/// the input that broke it.
inline void check(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n",
               static_cast<int>(property.size()), property.data());
  std::abort();
}

/// The fuzzer's bytes cut at every NUL into strings (at least one).
inline std::vector<std::string> splitAtNul(std::string_view bytes) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t end = bytes.find('\0');
    parts.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) return parts;
    bytes.remove_prefix(end + 1);
  }
}

}  // namespace zobal::fuzz
