#include "driver/target_list.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "driver/jobs.hpp"

namespace zobal::driver {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSeparator(char c) { return isBlank(c) || c == ','; }

/// One or more of a-z and 0-9: what go's names of systems and architectures
/// are made of, and nothing that could change a path or a command.
bool isName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

/// The label of an "OS-ARCH" or "OS/ARCH" entry, or nothing.
std::optional<std::string> labelOf(std::string_view entry) {
  const std::size_t cut = entry.find_first_of("-/");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view os = entry.substr(0, cut);
  const std::string_view arch = entry.substr(cut + 1);
  if (!isName(os) || !isName(arch)) return std::nullopt;
  std::string label{os};
  return label.append("-").append(arch);
}

TargetsRequest refusal(std::string_view why) {
  TargetsRequest request;
  request.error = "zobal: " + std::string{kTargetsVariable} + " ";
  request.error.append(why).append("\n");
  return request;
}

}  // namespace

TargetsRequest readTargetsRequest(const std::optional<std::string>& value) {
  const std::string_view text = value ? std::string_view{*value} : "";
  TargetsRequest request;
  std::size_t at = 0;
  while (true) {
    std::size_t commas = 0;
    while (at < text.size() && isSeparator(text[at])) {
      commas += text[at] == ',' ? 1 : 0;
      ++at;
    }
    // One comma may stand between two entries; none before the first or
    // after the last.
    const bool between = !request.targets.empty() && at < text.size();
    if (commas > (between ? 1U : 0U)) {
      return refusal("has an empty entry between separators");
    }
    if (at == text.size()) break;
    const std::size_t end =
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                     isSeparator) -
        text.begin();
    const std::string_view entry = text.substr(at, end - at);
    at = end;
    std::optional<std::string> label = labelOf(entry);
    if (!label) {
      return refusal("entry " + quoted(entry) + " is not os-arch or os/arch");
    }
    const bool named = std::any_of(
        request.targets.begin(), request.targets.end(),
        [&](const BuildTarget& target) { return target.label == *label; });
    if (named) return refusal("names " + *label + " twice");
    request.targets.push_back({std::move(*label)});
  }
  if (request.targets.empty()) {
    request.targets.assign(buildTargets.begin(), buildTargets.end());
  }
  return request;
}

}  // namespace zobal::driver
