#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/targets.hpp"

namespace zobal::driver {

/// The environment variable that chooses the targets.
inline constexpr std::string_view kTargetsVariable = "ZOBAL_TARGETS";

/// What ZOBAL_TARGETS asks for: the targets to build, in order, or the one
/// line (with its line feed) that says why the value is refused.
struct TargetsRequest {
  std::vector<BuildTarget> targets;
  std::string error;

  bool refused() const { return !error.empty(); }
};

/// Reads the variable's value. Unset, empty or only spaces and tabs ask for
/// buildTargets. Otherwise it lists entries, each "OS-ARCH" or "OS/ARCH"
/// (as `go tool dist list` prints them), OS and ARCH each one or more of
/// a-z and 0-9; between two entries one comma, spaces and tabs, or both. An
/// entry of another form, an empty one (a comma at either end, or two with
/// only spaces between) and a target named twice are refused, the first
/// such from the left.
TargetsRequest readTargetsRequest(const std::optional<std::string>& value);

}  // namespace zobal::driver
