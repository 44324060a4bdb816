#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zobal::process {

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

/// Why a start failed when the program's name is on no entry of the search
/// path, on every platform.
inline constexpr std::string_view kProgramNotFound =
    "executable file not found in PATH";

/// The variables a command sets, replacing any inherited of the same name.
using Overrides = std::vector<std::pair<std::string, std::string>>;

/// How a platform compares the names of environment variables.
enum class NameCase { exact, ignoreAscii };

/// Whether an inherited "NAME=value" entry is one `overrides` replaces:
/// one of the same name, however many there are, so that no duplicate can
/// shadow the new value. An entry whose name starts with "=" ("=C:=C:\",
/// the current folder of a drive on Windows) never is; neither is one
/// without "=".
bool isOverridden(std::string_view entry, const Overrides& overrides,
                  NameCase names);

/// A child's environment on Windows from the inherited entries: each that
/// isOverridden keeps, in order, then each of `overrides` as "NAME=value".
/// Names ignore ASCII case, as Windows's do.
std::vector<std::string> withVariables(std::vector<std::string> environment,
                                       const Overrides& overrides);

}  // namespace zobal::process
