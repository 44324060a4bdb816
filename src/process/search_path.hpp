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

/// Finds `name` in a Windows search path (entries separated by ";", double
/// quotes around an entry or part of one dropped) by trying the extensions
/// of `pathext` in their order; an empty `pathext` means ".COM;.EXE". As on
/// POSIX only absolute entries are searched (a drive and a separator, or a
/// UNC path), never the current folder or the program's own. Only .exe and
/// .com files are started: a batch file (.bat, .cmd) runs under cmd.exe,
/// which parses its arguments again by rules no quoting makes safe, so such
/// names are passed over and the search goes on.
std::optional<std::string> findProgramWindows(std::string_view name,
                                              std::string_view searchPath,
                                              std::string_view pathext,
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
