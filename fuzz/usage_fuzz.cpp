// usageText for a command line made from the input. Taking the inserted
// line breaks and indents out must leave the fixed skeleton: the message,
// the usage line, the description and one line per option, in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/usage.hpp"
#include "fuzz/check.hpp"
#include "fuzz/wrapped.hpp"

namespace {

namespace cmdline = zobal::cmdline;
using zobal::fuzz::check;

/// A string for a wrapped part of the text, which holds no line feed.
std::string lineText(FuzzedDataProvider& input, std::size_t maxLength) {
  std::string text = input.ConsumeRandomLengthString(maxLength);
  // WrappedReader::wrapped takes a line feed in the text as an inserted break, so one that came
  // from the input itself would fail the match.
  std::erase(text, '\n');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider input{data, size};
  const std::string programName = lineText(input, 40);
  const std::string description = lineText(input, 200);
  std::optional<std::string> message;
  // The message may keep its line feeds: usageText writes it unwrapped and the reader takes it
  // with literal, which compares them as ordinary bytes.
  if (input.ConsumeBool()) message = input.ConsumeRandomLengthString(100);

  // The strings first, so the views in the options stay valid.
  const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  std::vector<std::string> longNames;
  std::vector<std::string> helpTexts;
  std::vector<cmdline::OptionSpec> options;
  for (std::size_t i = 0; i < count; ++i) {
    longNames.push_back(lineText(input, 30));
    helpTexts.push_back(lineText(input, 200));
  }
  for (std::size_t i = 0; i < count; ++i) {
    char shortName = input.ConsumeIntegral<char>();
    // The letter also stands in the wrapped usage line, where a line feed would pass for a break.
    if (shortName == '\n') shortName = 'n';
    const bool takesValue = input.ConsumeBool();
    const bool required = input.ConsumeBool();
    options.push_back(
        {shortName, longNames[i], takesValue, required, helpTexts[i]});
  }
  const cmdline::CommandLineSpec spec{programName, description, options};

  const std::string text =
      message ? cmdline::usageText(spec, *message) : cmdline::usageText(spec);

  const std::size_t usageIndent =
      std::string{"usage: "}.size() + programName.size();
  // Each piece is written after one space, whether it stays on the line or opens a new one, so the
  // expected line begins with a space and has one before each form. A break then falls just before
  // such a space, where wrapped accepts it.
  std::string usageLine = " " + programName;
  std::size_t longest = 0;
  for (const cmdline::OptionSpec& option : options) {
    std::string form = cmdline::optionDisplayName(option);
    if (option.takesValue) form += " \"<value>\"";
    usageLine.append(" ").append(option.required ? form : "[" + form + "]");
    longest = std::max(longest, option.longName.size());
  }
  const std::size_t nameColumn = longest + 9;

  zobal::fuzz::WrappedReader reader{text};
  bool holds = true;
  // Each step runs only while holds is true, so nothing more is read after the first mismatch and
  // the one check at the end reports it.
  if (message) holds = holds && reader.literal(*message + "\n");
  holds = holds && reader.literal("usage:") &&
          reader.wrapped(usageLine, usageIndent) &&
          reader.literal("\n\n" + std::string(usageIndent, ' ')) &&
          reader.wrapped(" " + description, usageIndent) &&
          reader.literal("\n\nArguments:\n\n");
  for (const cmdline::OptionSpec& option : options) {
    std::string names = "  -";
    names += option.shortName;
    names.append("  --").append(option.longName);
    // The count stays above zero: names holds 8 bytes plus the long name, so at most longest + 8,
    // and the column is longest + 9.
    names.append(nameColumn - names.size(), ' ');
    holds = holds && reader.literal(names);
    // An empty help text adds nothing after the padding, while an empty description still gets the
    // space that goes before a piece.
    if (!option.helpText.empty()) {
      holds = holds &&
              reader.wrapped(" " + std::string{option.helpText}, nameColumn);
    }
    holds = holds && reader.literal("\n");
  }
  holds = holds && reader.literal("\n") && reader.atEnd();
  check(holds, "without the breaks and indents the usage skeleton remains");
  return 0;
}
