#pragma once

#include <string>

namespace zobal::testing {

/// Line `k` of the stub go's ZOBAL_STUB_LINES output: 100 bytes, without
/// its line feed.
inline std::string stubLine(unsigned long long k) {
  std::string line = "line " + std::to_string(k) + " ";
  line.resize(100, '.');
  return line;
}

}  // namespace zobal::testing
