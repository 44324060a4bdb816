#include "process/search_path.hpp"

#include <algorithm>

namespace zobal::process {

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// C:\dir, C:/dir or \\server\share; not C:dir or \dir, which depend on
/// the current folder of a drive or the current drive.
bool isAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' &&
      isWindowsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 3 && isWindowsSeparator(path[0]) &&
         isWindowsSeparator(path[1]);
}

/// Splits at ";" outside double quotes and drops the quotes.
std::vector<std::string> windowsPathEntries(std::string_view searchPath) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : searchPath) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

}  // namespace

std::optional<std::string> findProgramPosix(std::string_view name,
                                            std::string_view searchPath,
                                            const ProgramCheck& isProgram) {
  while (true) {
    const std::size_t colon = searchPath.find(':');
    const std::string_view entry = searchPath.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate{entry};
      if (candidate.back() != '/') candidate += '/';
      candidate.append(name);
      if (isProgram(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

std::optional<std::string> findProgramWindows(std::string_view name,
                                              std::string_view searchPath,
                                              std::string_view pathext,
                                              const ProgramCheck& isProgram) {
  if (pathext.empty()) pathext = ".COM;.EXE";
  std::vector<std::string_view> extensions;
  while (true) {
    const std::size_t semicolon = pathext.find(';');
    const std::string_view extension = pathext.substr(0, semicolon);
    if (sameName(extension, ".exe", true) || sameName(extension, ".com", true))
      extensions.push_back(extension);
    if (semicolon == std::string_view::npos) break;
    pathext.remove_prefix(semicolon + 1);
  }

  for (std::string& entry : windowsPathEntries(searchPath)) {
    if (!isAbsoluteWindowsPath(entry)) continue;
    if (!isWindowsSeparator(entry.back())) entry += '\\';
    entry.append(name);
    for (const std::string_view extension : extensions) {
      std::string candidate = entry;
      candidate.append(extension);
      if (isProgram(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool isOverridden(std::string_view entry, const Overrides& overrides,
                  NameCase names) {
  const std::size_t equals = entry.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  const std::string_view name = entry.substr(0, equals);
  const bool ignoreCase = names == NameCase::ignoreAscii;
  // A plain loop: std::any_of's unrolled search costs more, over the two
  // variables of a command, than the comparisons themselves (a run makes
  // this call for every inherited variable of every target).
  // NOLINTNEXTLINE(readability-use-anyofallof)
  for (const auto& variable : overrides) {
    if (variable.first.size() == name.size() &&
        sameName(name, variable.first, ignoreCase)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> withVariables(std::vector<std::string> environment,
                                       const Overrides& overrides) {
  std::erase_if(environment, [&](const std::string& entry) {
    return isOverridden(entry, overrides, NameCase::ignoreAscii);
  });
  for (const auto& [name, value] : overrides) {
    environment.push_back(name);
    environment.back().append("=").append(value);
  }
  return environment;
}

}  // namespace zobal::process
