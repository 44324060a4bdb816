#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zobal::cmdline {

/// One option of a command line: "-x" and "--name"; a flag or one value.
struct OptionSpec {
  char shortName;
  std::string_view longName;
  bool takesValue;
  bool required;
  std::string_view helpText;
};

/// A program's command line as the reader and the usage text see it. The
/// options come in the order they are read and listed; help comes first.
struct CommandLineSpec {
  std::string_view programName;
  std::string_view description;
  std::span<const OptionSpec> options;
};

/// Lines that would reach this many columns are wrapped.
inline constexpr std::size_t kUsageWidth = 80;

/// "-x|--name", the form messages and the usage line use.
std::string optionDisplayName(const OptionSpec& option);

/// Adds `piece` to the last line of `text` after one space. A line that
/// would reach kUsageWidth columns goes on at a new line indented by
/// `indent` spaces plus one; with `mayBreak`, a last line shorter than 90%
/// of the width takes the piece word by word instead.
void appendWrapped(std::string& text, std::string_view piece,
                   std::size_t indent, bool mayBreak);

/// The usage text; with a message, the message on its own first line.
std::string usageText(const CommandLineSpec& spec,
                      std::optional<std::string_view> message = std::nullopt);

}  // namespace zobal::cmdline
