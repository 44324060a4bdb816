#pragma once

#include <string>

namespace zobal::testing {

/// Why a start fails for a program on no entry of the search path, as every
/// platform says it.
inline const std::string kNotFoundInPath = "executable file not found in PATH";

}  // namespace zobal::testing
