// The Windows command line on argument vectors cut from the input at NUL
// bytes. A splitter written from the C runtime's rules must give the vector
// back, and it refuses the "" form inside quotes, which runtimes read in
// different ways and the quoting must never produce.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "text/command_line_quoting.hpp"

namespace {

using zobal::fuzz::check;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

/// Splits a command line as the C runtime does: the program name up to the
/// next quote when it starts with one, else up to a blank, backslashes
/// literal; then arguments, where 2n backslashes before a quote give n
/// backslashes and the quote opens or closes quoting, 2n+1 give n and a
/// literal quote, and other backslashes stay as they are.
std::optional<std::vector<std::string>> split(std::string_view line) {
  std::vector<std::string> result;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.find('"', 1);
    program = line.substr(1, close - 1);
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !isBlank(line[i])) program += line[i++];
  }
  result.push_back(program);

  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) return result;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else {
          if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
            return std::nullopt;
          }
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      argument.append(backslashes, '\\');
      if (i < line.size() && (quoted || !isBlank(line[i])))
        argument += line[i++];
    }
    result.push_back(argument);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> arguments =
      zobal::fuzz::splitAtNul({reinterpret_cast<const char*>(data), size});
  // A program name holds no quote (no Windows file name does) and no line
  // feed or vertical tab, which the runtime does not take as blanks either.
  std::erase_if(arguments.front(),
                [](char c) { return c == '"' || c == '\n' || c == '\v'; });

  const std::string line = zobal::text::windowsCommandLine(arguments);
  const std::optional<std::vector<std::string>> back = split(line);
  check(back.has_value(), "no \"\" inside quotes");
  check(*back == arguments, "the split gives the arguments back");
  return 0;
}
