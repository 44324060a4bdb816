// The command line through the real program: exact bytes and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_lines.hpp"
#include "support/run_program.hpp"
#include "support/zobal_usage.hpp"

namespace zobal {
namespace {

// Held as a std::string so that the row builders below can join it with other text.
const std::string kUsage{testing::kZobalUsage};

TEST(Program, CommandLinesGiveExactOutputAndStatus) {
  // A path that does not exist in the (empty) working folder shows the
  // value the reader took; help is the usage text, an error its message
  // and then the usage text.
  const testing::TempDir scratch;
  using Gives = testing::CommandLineCase::Gives;
  for (const testing::CommandLineCase& row : testing::commandLineCases()) {
    SCOPED_TRACE(testing::traceOf(row));
    const testing::ProgramRun run =
        testing::runProgram(ZOBAL_PROGRAM, row.arguments, scratch.path());
    switch (row.gives) {
      case Gives::path:
        EXPECT_EQ(run.out,
                  "Dir: \nFile: " + row.text + "\n[-] file does not exist!\n");
        EXPECT_EQ(run.status, 1);
        break;
      case Gives::help:
        EXPECT_EQ(run.out, kUsage + "\n");
        EXPECT_EQ(run.status, 0);
        break;
      case Gives::error:
        EXPECT_EQ(run.out, row.text + "\n" + kUsage);
        EXPECT_EQ(run.status, 1);
        break;
    }
    EXPECT_EQ(run.err, "");
  }
}

// The thirty names bring the message to 247 bytes, far past the width at which help texts wrap,
// and it must still come out as one line.
TEST(Program, ALongListOfUnknownArgumentsIsNeverWrapped) {
  std::vector<std::string> arguments{"-p", "a.go"};
  std::string message = "unknown arguments";
  for (int i = 0; i < 30; ++i) {
    arguments.push_back("extra" + std::to_string(i));
    message += " extra" + std::to_string(i);
  }
  // No folder is given: the left-over arguments are reported before the path would matter.
  const testing::ProgramRun run = testing::runProgram(ZOBAL_PROGRAM, arguments);
  EXPECT_EQ(run.out, message + "\n" + kUsage);
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace zobal
