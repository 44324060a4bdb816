#include "text/command_line_quoting.hpp"

namespace zobal::text {

namespace {

bool holdsAnyOf(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

}  // namespace

std::string quoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && !holdsAnyOf(argument, " \t\n\v\"")) {
    return std::string{argument};
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and one more escapes it.
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i == 0) {
      const bool needsQuotes =
          argument.empty() || holdsAnyOf(argument, " \t\n\v");
      line += needsQuotes ? "\"" + argument + "\"" : argument;
      continue;
    }
    line += ' ';
    line += quoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace zobal::text
