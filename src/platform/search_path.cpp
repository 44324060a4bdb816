/*
 * Looks a program up folder by folder, the first match winning, and rewrites a list of environment
 * entries by name. Both work on text alone: the caller's check judges each candidate, and the
 * changed list is returned.
 */
#include "platform/search_path.hpp"

#include <algorithm>

namespace zobal::platform {

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  // Sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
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
    // After "/bin:" the view is empty, so one last round skips the empty entry and ends.
    searchPath.remove_prefix(colon + 1);
  }
}

std::vector<std::string> withVariables(
    std::vector<std::string> environment,
    const std::vector<std::pair<std::string, std::string>>& overrides,
    bool ignoreCase) {
  for (const auto& variable : overrides) {
    // Not a structured binding: clang before 16 cannot capture one.
    const std::string& name = variable.first;
    // Every entry of that name goes, so no duplicate can shadow the new one.
    std::erase_if(environment, [&](const std::string& entry) {
      // Starting at 1 steps over a leading "=": "=C:=x" gives 3, so the name is "=C:".
      const std::size_t equals = entry.find('=', 1);
      return equals != std::string::npos &&
             sameName(std::string_view{entry}.substr(0, equals), name,
                      ignoreCase);
    });
    // Added before the next override is handled, so the later of two same-named ones wins.
    environment.push_back(name + "=" + variable.second);
  }
  return environment;
}

}  // namespace zobal::platform
