#include "cmdline/reader.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zobal::cmdline {

namespace {

enum class Naming { none, names, mustFollow };

struct FormMatch {
  Naming naming = Naming::none;
  std::size_t letterCount = 0;
};

/// Whether `token` names `option` as "--name" or as a short "-..." token.
/// `asFlag` drops a value option's rule that its letter be single and last.
FormMatch matchForm(std::string_view token, const OptionSpec& option,
                    bool asFlag) {
  // A token with two leading dashes never reaches the letter count below, so "--path" does not
  // name an option by its letter p. A bare "--" and "---x" name nothing.
  if (token.size() > 2 && token.starts_with("--") && token[2] != '-') {
    if (token.substr(2) == option.longName) return {Naming::names, 1};
    return {};
  }
  if (token.size() > 1 && token[0] == '-' && token[1] != '-') {
    const auto count = static_cast<std::size_t>(
        std::count(token.begin() + 1, token.end(), option.shortName));
    if (count == 0) return {};
    if (asFlag) return {Naming::names, count};
    // For a value option with the letter p, "-pp" gives mustFollow and "-xp" names it, while "-px"
    // falls through as no match and stays for the left-over check.
    if (count >= 2) return {Naming::mustFollow, count};
    if (token.back() == option.shortName) return {Naming::names, count};
  }
  return {};
}

struct TokenMatch {
  FormMatch form;
  bool joined = false;
  // A view into the token, so it has to be copied before the token is cleared.
  std::string_view joinedValue;
};

/// Tries the "left=right" reading first, then the token as a whole.
TokenMatch matchToken(std::string_view token, const OptionSpec& option,
                      bool asFlag) {
  // With a long name path, "--path=a=b" splits into "--path=a" and "b"; neither that left part nor
  // the whole token names the option, so nothing matches. For a flag with the letter h, "-x=h"
  // fails on the left but matches as a whole, because the letter may stand anywhere.
  const std::size_t equals = token.rfind('=');
  if (equals != std::string_view::npos) {
    const FormMatch left = matchForm(token.substr(0, equals), option, asFlag);
    if (left.naming != Naming::none) {
      return {left, true, token.substr(equals + 1)};
    }
  }
  return {matchForm(token, option, asFlag), false, {}};
}

ReadOutcome error(std::string text) {
  return {ReadOutcome::Kind::error, std::move(text)};
}

/// Reads every mention of one option from `tokens`, clearing the tokens it
/// takes and setting `value` from a value option's value. An outcome ends
/// the reading (an error, or help); nothing lets it go on.
std::optional<ReadOutcome> readOption(const OptionSpec& option, bool isHelp,
                                      std::vector<std::string>& tokens,
                                      std::string& value) {
  const std::string name = optionDisplayName(option);
  bool given = false;
  bool joinedForm = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].empty()) continue;
    // After "--name=value" the option is read as a flag, so any later
    // mention of it is a repeat.
    const bool asFlag = !option.takesValue || joinedForm;
    const TokenMatch match = matchToken(tokens[i], option, asFlag);
    if (match.form.naming == Naming::none) continue;
    if (match.form.naming == Naming::mustFollow) {
      return error("[" + name + "] argument: The parameter must follow");
    }
    if (match.joined && match.joinedValue.empty()) {
      return error("not enough arguments for " + name);
    }
    const bool needsNextToken = !asFlag && !match.joined;
    if (needsNextToken && i + 1 == tokens.size()) {
      return error("not enough arguments for " + name);
    }
    if (given || match.form.letterCount >= 2) {
      return error("[" + name + "] can only be present once");
    }
    if (isHelp) return ReadOutcome{ReadOutcome::Kind::help, {}};

    given = true;
    if (match.joined) {
      if (option.takesValue) value = std::string{match.joinedValue};
      joinedForm = true;
      tokens[i].clear();
      continue;
    }
    const bool exact = tokens[i] == std::string{'-', option.shortName} ||
                       tokens[i] == "--" + std::string{option.longName};
    if (needsNextToken) value = tokens[i + 1];
    // A longer short token such as "-xp" names the option but stays, with
    // its value, for the left-over check.
    if (exact) {
      tokens[i].clear();
      if (needsNextToken) tokens[i + 1].clear();
    }
  }
  if (option.required && !given) return error("[" + name + "] is required");
  return std::nullopt;
}

}  // namespace

ReadOutcome readCommandLine(const CommandLineSpec& spec,
                            const std::vector<std::string>& arguments) {
  std::vector<std::string> tokens;
  if (!arguments.empty()) {
    tokens.assign(arguments.begin() + 1, arguments.end());
  }
  std::string value;
  for (std::size_t index = 0; index < spec.options.size(); ++index) {
    if (std::optional<ReadOutcome> outcome =
            readOption(spec.options[index], index == 0, tokens, value)) {
      return std::move(*outcome);
    }
  }
  std::string unknown;
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    unknown.append(unknown.empty() ? "" : " ").append(token);
  }
  if (!unknown.empty()) return error("unknown arguments " + unknown);
  return {ReadOutcome::Kind::value, std::move(value)};
}

}  // namespace zobal::cmdline
