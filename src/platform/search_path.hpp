#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zobal::platform {

/// Tells whether a candidate path is a program that may be started.
using ProgramCheck = std::function<bool(const std::string& path)>;

/// Finds `name` in a POSIX search path (entries separated by ":"). Only
/// absolute entries are searched: an empty or relative entry would mean the
/// current folder, where anyone may have left a program of that name.
std::optional<std::string> findProgramPosix(std::string_view name,
                                            std::string_view searchPath,
                                            const ProgramCheck& isProgram);

/// Sets each of `overrides` in an environment of "NAME=value" entries,
/// dropping every entry of that name and adding the new one at the end.
/// ("=C:=..." entries, whose name starts with "=", are kept.) Names compare
/// byte for byte, or ignoring ASCII case where the platform does so.
std::vector<std::string> withVariables(
    std::vector<std::string> environment,
    const std::vector<std::pair<std::string, std::string>>& overrides,
    bool ignoreCase);

}  // namespace zobal::platform
