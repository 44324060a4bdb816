#include "driver/targets.hpp"

namespace zobal::driver {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string_view BuildTarget::os() const {
  const std::string_view whole = label;
  return whole.substr(0, whole.find('-'));
}

std::string_view BuildTarget::arch() const {
  const std::string_view whole = label;
  const std::size_t dash = whole.find('-');
  return dash == std::string_view::npos ? std::string_view{}
                                        : whole.substr(dash + 1);
}

std::size_t volumeNameLength(std::string_view path) {
  const std::size_t length = path.size();
  if (length < 2) return 0;
  if (path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (length >= 5 && isSeparator(path[0]) && isSeparator(path[1]) &&
      !isSeparator(path[2]) && path[2] != '.') {
    // \\server\share: the server name runs to the first separator from
    // position 3 on; the share name must follow it directly.
    for (std::size_t j = 3; j <= length - 2; ++j) {
      if (!isSeparator(path[j])) continue;
      if (isSeparator(path[j + 1]) || path[j + 1] == '.') return 0;
      // For \\srv\share\a.go the server name ends at index 5 and the share name at 11, so the
      // volume is 11 bytes long.
      std::size_t end = j + 1;
      while (end < length && !isSeparator(path[end])) ++end;
      return end;
    }
  }
  return 0;
}

SourcePath splitSourcePath(std::string path) {
  const std::size_t volume = volumeNameLength(path);
  // Stays here when no separator follows the volume: C:a.go gives dir C: and file a.go.
  std::size_t cut = volume;
  for (std::size_t i = path.size(); i > volume; --i) {
    if (isSeparator(path[i - 1])) {
      cut = i;
      break;
    }
  }
  SourcePath result;
  result.dir = path.substr(0, cut);
  result.file = path.substr(cut);
  result.path = std::move(path);
  return result;
}

std::string_view fileExtension(std::string_view file) {
  for (std::size_t i = file.size(); i > 0; --i) {
    const char c = file[i - 1];
    if (isSeparator(c)) break;
    if (c == '.') return file.substr(i - 1);
  }
  return {};
}

std::string_view executableSuffix(std::string_view os) {
  return os == "windows" ? ".exe" : "";
}

std::string outputPathFor(std::string_view dir, std::string_view file,
                          const BuildTarget& target) {
  // Only the last extension goes: a.tar.go leaves a.tar, and .go alone leaves an empty stem.
  const std::string_view stem =
      file.substr(0, file.size() - fileExtension(file).size());
  std::string result;
  // The 5 covers the dash and the four bytes of .exe.
  result.reserve(dir.size() + stem.size() + target.label.size() + 5);
  result.append(dir).append(stem).append("-").append(target.label);
  result.append(executableSuffix(target.os()));
  return result;
}

}  // namespace zobal::driver
