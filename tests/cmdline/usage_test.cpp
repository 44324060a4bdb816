#include "cmdline/usage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "driver/build_run.hpp"
#include "support/zobal_usage.hpp"

namespace zobal::cmdline {
namespace {

constexpr std::string_view kUsage = testing::kZobalUsage;

TEST(UsageText, IsTheNineLinesWithTheMessageFirst) {
  EXPECT_EQ(usageText(driver::kCommandLine), kUsage);
  EXPECT_EQ(usageText(driver::kCommandLine, "[-p|--path] is required"),
            "[-p|--path] is required\n" + std::string{kUsage});
  const std::string longMessage = "unknown arguments " + std::string(100, 'x');
  EXPECT_EQ(usageText(driver::kCommandLine, longMessage),
            longMessage + "\n" + std::string{kUsage});
  EXPECT_EQ(optionDisplayName(driver::kOptions[1]), "-p|--path");
}

TEST(UsageText, LongHelpTextsWrapAtTheNameColumn) {
  const OptionSpec options[] = {
      {'h', "help", false, false, "Print help information"},
      {'o', "output", true, false,
       "where the outputs go; a folder that must exist before the run and "
       "that zobal never creates by itself"},
  };
  const CommandLineSpec spec{"zobal", "Cross-builds one Go program", options};
  EXPECT_EQ(usageText(spec),
            "usage: zobal [-h|--help] [-o|--output \"<value>\"]\n"
            "\n"
            "             Cross-builds one Go program\n"
            "\n"
            "Arguments:\n"
            "\n"
            "  -h  --help    Print help information\n"
            "  -o  --output  where the outputs go; a folder that must exist "
            "before the run\n"
            "                and that zobal never creates by itself\n"
            "\n");
}

TEST(AppendWrapped, BreaksIntoWordsOnlyBelowNinetyPercent) {
  struct Row {
    std::size_t lineLength;
    std::string_view piece;
    bool mayBreak;
    std::string tail;  // what follows the last line's original bytes
  };
  const Row rows[] = {
      // 71 + 1 + 7 = 79 fits.
      {71, "abc def", true, " abc def"},
      // 71 + 1 + 8 = 80 does not: word by word, each on its own rule.
      {71, "abc defg", true, " abc\n    defg"},
      // 72 bytes is not shorter than 72: the whole piece moves down.
      {72, "abc defg", true, "\n    abc defg"},
      {71, "abc defg", false, "\n    abc defg"},
      // Two spaces give an empty word, added like any other.
      {71, "a  bcdefgh", true, " a \n    bcdefgh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.lineLength) + " " + std::string{row.piece});
    const std::string line = "first\n" + std::string(row.lineLength, 'x');
    std::string text = line;
    appendWrapped(text, row.piece, 3, row.mayBreak);
    EXPECT_EQ(text, line + row.tail);
  }

  // A word that fits on no line still starts a new one.
  std::string text(10, 'x');
  const std::string word(75, 'w');
  appendWrapped(text, "ab " + word, 2, true);
  EXPECT_EQ(text, std::string(10, 'x') + " ab\n   " + word);
}

}  // namespace
}  // namespace zobal::cmdline
