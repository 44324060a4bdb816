// appendWrapped on a text and a few pieces. Taking the inserted line breaks
// and indents out must give back " " + piece for each piece, and a line may
// reach the width only when it holds one piece or word that starts it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/usage.hpp"
#include "fuzz/check.hpp"
#include "fuzz/wrapped.hpp"

namespace {

using zobal::cmdline::kUsageWidth;
using zobal::fuzz::check;

struct Piece {
  std::string text;
  bool mayBreak;
};

/// Whether `line` is a broken-to line's indent followed by one piece or one
/// word of a piece that may break.
bool holdsOneSegment(std::string_view line, std::size_t indent,
                     const std::vector<Piece>& pieces) {
  if (line.size() < indent + 1 || line.find_first_not_of(' ') < indent + 1) {
    return false;
  }
  const std::string_view segment = line.substr(indent + 1);
  for (const Piece& piece : pieces) {
    if (segment == piece.text) return true;
    if (!piece.mayBreak) continue;
    std::string_view rest = piece.text;
    while (true) {
      const std::size_t space = rest.find(' ');
      if (rest.substr(0, space) == segment) return true;
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider input{data, size};
  const auto indent = input.ConsumeIntegralInRange<std::size_t>(0, 120);
  const std::string original = input.ConsumeRandomLengthString(200);
  std::vector<Piece> pieces;
  while (input.remaining_bytes() > 0 && pieces.size() < 8) {
    const bool mayBreak = input.ConsumeBool();
    std::string text = input.ConsumeRandomLengthString(300);
    std::erase(text, '\n');
    pieces.push_back({std::move(text), mayBreak});
  }

  std::string text = original;
  std::string expected;
  for (const Piece& piece : pieces) {
    zobal::cmdline::appendWrapped(text, piece.text, indent, piece.mayBreak);
    expected.append(" ").append(piece.text);
  }

  check(text.starts_with(original), "the text before stays as it was");
  zobal::fuzz::WrappedReader reader{
      std::string_view{text}.substr(original.size())};
  check(reader.wrapped(expected, indent) && reader.atEnd(),
        "without the breaks and indents the pieces come back");

  // Lines from the original's last line on.
  const std::size_t firstLine = original.rfind('\n') + 1;  // npos + 1 == 0
  std::string_view rest = std::string_view{text}.substr(firstLine);
  bool first = true;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.size() >= kUsageWidth) {
      if (first) {
        check(line.size() == original.size() - firstLine,
              "a long line gets nothing appended");
      } else {
        check(holdsOneSegment(line, indent, pieces),
              "a line reaches the width only with a single piece or word");
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    first = false;
  }
  return 0;
}
