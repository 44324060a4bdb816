/*
 * Builds the usage text by growing a single string, with appendWrapped deciding where its lines
 * break. No column is carried between calls: appendWrapped measures the last line of the string
 * each time, so text appended directly counts towards the width too. Widths are in bytes.
 */
#include "cmdline/usage.hpp"

#include <algorithm>

namespace zobal::cmdline {

namespace {

constexpr std::size_t kBreakLimit = kUsageWidth - kUsageWidth / 10;

std::string usageForm(const OptionSpec& option) {
  std::string form = optionDisplayName(option);
  if (option.takesValue) form += " \"<value>\"";
  return option.required ? form : "[" + form + "]";
}

}  // namespace

std::string optionDisplayName(const OptionSpec& option) {
  std::string name = "-";
  name += option.shortName;
  name.append("|--").append(option.longName);
  return name;
}

void appendWrapped(std::string& text, std::string_view piece,
                   std::size_t indent, bool mayBreak) {
  const std::size_t lineStart = text.rfind('\n') + 1;  // npos + 1 == 0
  const std::size_t lineLength = text.size() - lineStart;
  // The 1 is the space before the piece. On a line of 60 bytes a piece of 18 stays, making 79, and
  // one of 19 would make 80 and wraps.
  if (lineLength + 1 + piece.size() < kUsageWidth) {
    text.append(" ").append(piece);
    return;
  }
  // The limit is 72. From there on even a breakable piece goes whole to a new line, which may then
  // exceed the width.
  if (mayBreak && lineLength < kBreakLimit) {
    // Every single space separates two words, so two spaces in a row
    // yield an empty word.
    std::size_t start = 0;
    while (true) {
      const std::size_t space = piece.find(' ', start);
      // Passing false keeps the recursion one level deep. For the last word space is npos, and
      // substr cuts the oversized count at the end of the piece.
      appendWrapped(text, piece.substr(start, space - start), indent, false);
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    return;
  }
  text.append("\n").append(indent, ' ').append(" ").append(piece);
}

std::string usageText(const CommandLineSpec& spec,
                      std::optional<std::string_view> message) {
  // For a name of 5 bytes this is 12, the length of "usage: " and the name, so wrapped options and
  // the description line up under the first option.
  const std::size_t usageIndent =
      std::string_view{"usage: "}.size() + spec.programName.size();
  std::string text;
  if (message) text.append(*message).append("\n");

  text.append("usage:");
  appendWrapped(text, spec.programName, usageIndent, true);
  for (const OptionSpec& option : spec.options) {
    appendWrapped(text, usageForm(option), usageIndent, true);
  }

  text.append("\n\n").append(usageIndent, ' ');
  appendWrapped(text, spec.description, usageIndent, true);
  text.append("\n\n");

  text.append("Arguments:\n\n");
  std::size_t longest = 0;
  for (const OptionSpec& option : spec.options) {
    longest = std::max(longest, option.longName.size());
  }
  // "  -x  --" takes 8 bytes and the ninth is padding, so even the longest name is followed by a
  // space before the help text adds its own.
  const std::size_t nameColumn = longest + 9;
  for (const OptionSpec& option : spec.options) {
    const std::size_t lineStart = text.size();
    text.append("  -").append(1, option.shortName);
    text.append("  --").append(option.longName);
    const std::size_t used = text.size() - lineStart;
    if (used < nameColumn) text.append(nameColumn - used, ' ');
    if (!option.helpText.empty()) {
      appendWrapped(text, option.helpText, nameColumn, true);
    }
    text.append("\n");
  }
  text.append("\n");
  return text;
}

}  // namespace zobal::cmdline
