#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zobal::driver {

/// One build target. Only the label is stored, owned, as a list read from
/// the environment outlives the value it was read from; `os` and `arch` are
/// the label's halves around its first "-".
struct BuildTarget {
  std::string label;

  std::string_view os() const;
  std::string_view arch() const;
};

/// The four targets built when the user names none, in the order they are
/// built and reported.
inline const std::array<BuildTarget, 4> buildTargets{{
    {"windows-386"},
    {"windows-amd64"},
    {"linux-386"},
    {"linux-amd64"},
}};

/// A source path split by the Windows path rules: `dir + file == path`.
struct SourcePath {
  std::string path;
  std::string dir;
  std::string file;
};

/// Length of the leading volume name ("C:", "\\server\share"), or 0.
/// Both "\" and "/" count as separators, on every build host.
std::size_t volumeNameLength(std::string_view path);

/// Splits after the last separator that follows the volume name.
SourcePath splitSourcePath(std::string path);

/// The file name's last extension with its dot ("." included), or empty.
std::string_view fileExtension(std::string_view file);

/// ".exe" for exactly "windows", else empty.
std::string_view executableSuffix(std::string_view os);

/// dir + stem + "-" + label + suffix, where stem is `file` less its extension.
std::string outputPathFor(std::string_view dir, std::string_view file,
                          const BuildTarget& target);

}  // namespace zobal::driver
