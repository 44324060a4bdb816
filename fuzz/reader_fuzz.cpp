// The command-line reader on token vectors cut from the input at NUL bytes
// (the first token is the program's name). Checks that exactly one outcome
// comes back, that a value is a whole token or the part after a token's last
// "=", and that a "-h" added to a line that never mentions help wins.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/reader.hpp"
#include "driver/build_run.hpp"
#include "fuzz/check.hpp"

namespace {

using zobal::cmdline::ReadOutcome;
using zobal::fuzz::check;

bool isKnownError(std::string_view text) {
  constexpr std::string_view kForms[] = {"not enough arguments for ",
                                         "unknown arguments ", "["};
  return std::ranges::any_of(
      kForms, [&](std::string_view form) { return text.starts_with(form); });
}

bool valueComesFromAToken(const std::vector<std::string>& tokens,
                          std::string_view value) {
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token == value) return true;
    const std::size_t equals = token.rfind('=');
    if (equals != std::string_view::npos && token.substr(equals + 1) == value) {
      return true;
    }
  }
  return false;
}

bool mayMentionHelp(const std::vector<std::string>& tokens) {
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].find('h') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes{reinterpret_cast<const char*>(data), size};
  std::vector<std::string> tokens = zobal::fuzz::splitAtNul(bytes);
  const auto& spec = zobal::driver::kCommandLine;

  const ReadOutcome outcome = zobal::cmdline::readCommandLine(spec, tokens);
  switch (outcome.kind) {
    case ReadOutcome::Kind::help:
      check(outcome.text.empty(), "help carries no text");
      check(mayMentionHelp(tokens), "help comes from a token naming it");
      break;
    case ReadOutcome::Kind::error:
      check(isKnownError(outcome.text), "an error is one of the messages");
      break;
    case ReadOutcome::Kind::value:
      check(valueComesFromAToken(tokens, outcome.text),
            "the value is a whole token or the right part of a joined one");
      break;
    default:
      check(false, "the outcome is one of help, error, value");
  }
  check(zobal::cmdline::readCommandLine(spec, tokens) == outcome,
        "reading is repeatable");

  if (!mayMentionHelp(tokens)) {
    tokens.emplace_back("-h");
    check(zobal::cmdline::readCommandLine(spec, tokens).kind ==
              ReadOutcome::Kind::help,
          "a help request wins over every error");
  }
  return 0;
}
