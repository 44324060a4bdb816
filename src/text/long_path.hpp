#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zobal::text {

/// The room, in UTF-16 code units with the terminating null, that the
/// Windows file calls give a path unless the process is long-path aware and
/// the system allows it (MAX_PATH): a path of 260 units or more fails with
/// "path not found".
constexpr std::size_t kWindowsMaxPath = 260;

/// The form of a full path (as GetFullPathNameW gives it, in UTF-16) to hand
/// to a Windows file call. A path of kWindowsMaxPath units or more gets the
/// extended-length prefix, which lifts the limit: "C:\..." becomes
/// "\\?\C:\..." and "\\server\share\..." becomes "\\?\UNC\server\share\...",
/// with any "/" turned into "\" (the prefix turns off that translation). A
/// shorter path, one already in "\\?\" or "\\.\" form, and anything that is
/// neither a drive path nor a UNC path come back as they are.
std::u16string windowsQueryPath(std::u16string_view fullPath);

}  // namespace zobal::text
