/*
 * Feeds byte pieces to a new OutputCapture per case and compares its text, omitted byte count and
 * line count with values worked out from the whole stream. Together the tests pin that the result
 * depends on the bytes and not on how they were cut.
 */
#include "process/output_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zobal::process {
namespace {

constexpr std::size_t kHalf = OutputCapture::kKeptBytes / 2;

TEST(OutputCapture, KeepsEverythingUpToTheCap) {
  OutputCapture capture;
  capture.append("abc");
  capture.append("");
  capture.append(std::string(OutputCapture::kKeptBytes - 3, 'x'));
  EXPECT_EQ(capture.text(),
            "abc" + std::string(OutputCapture::kKeptBytes - 3, 'x'));
  EXPECT_EQ(capture.omittedBytes(), 0u);
}

TEST(OutputCapture, KeepsTheFirstAndLastHalvesWhateverThePieceSizes) {
  // The same stream of numbered bytes, fed in pieces of several sizes.
  std::string stream;
  for (std::size_t i = 0; i < 5 * OutputCapture::kKeptBytes + 17; ++i) {
    stream += static_cast<char>('a' + i % 23);
  }
  const std::string expected = stream.substr(0, kHalf) + "\n... omitting " +
                               std::to_string(stream.size() - 2 * kHalf) +
                               " bytes ...\n" +
                               stream.substr(stream.size() - kHalf);
  // A piece of kHalf + 1 crosses the end of the first half within one append, and 3 * kHalf
  // overfills both halves at once, so that single call has to fill the head, drop a middle and set
  // the tail.
  const std::size_t pieces[] = {1, 7, 4096, kHalf + 1, 3 * kHalf};
  for (const std::size_t piece : pieces) {
    SCOPED_TRACE(piece);
    OutputCapture capture;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      capture.append(std::string_view{stream}.substr(at, piece));
    }
    EXPECT_EQ(capture.text(), expected);
    EXPECT_EQ(capture.omittedBytes(), stream.size() - 2 * kHalf);
  }
}

TEST(OutputCapture, CountsTheLinesOfEverythingAppendedKeptOrNot) {
  struct Row {
    std::vector<std::string> pieces;
    std::size_t lines;
  };
  // At least two thirds of these newlines are omitted from the text, so counting kept bytes would
  // fall short. The first newline ends the line of "x" and "y" is an unfinished last line, hence
  // big.size() + 1.
  const std::string big(3 * OutputCapture::kKeptBytes, '\n');
  const Row rows[] = {
      {{}, 0},
      {{"a"}, 1},
      {{"a\n"}, 1},
      {{"a\nb"}, 2},
      {{"a", "b\n"}, 1},
      {{"\n", "\n"}, 2},
      {{"x", big, "y"}, big.size() + 1},
  };
  for (const Row& row : rows) {
    OutputCapture capture;
    for (const std::string& piece : row.pieces) capture.append(piece);
    EXPECT_EQ(capture.lines(), row.lines) << row.pieces.size() << " pieces";
  }
}

}  // namespace
}  // namespace zobal::process
