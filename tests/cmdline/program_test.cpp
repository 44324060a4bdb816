// The command line through the real program: exact bytes and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/zobal_usage.hpp"

namespace zobal {
namespace {

// Held as a std::string so that the row builders below can join it with other text.
const std::string kUsage{testing::kZobalUsage};

// One run of the program: the arguments after its name, the exact standard output and the exit
// status. Standard error has no field because it must be empty for each row.
struct Row {
  std::vector<std::string> arguments;
  std::string out;
  int status;
};

// Help ends with one line feed more than the usage text itself; an error row has the message in
// front instead and nothing after.
Row helpRow(std::vector<std::string> arguments) {
  return {std::move(arguments), kUsage + "\n", 0};
}
Row errorRow(std::vector<std::string> arguments, const std::string& message) {
  return {std::move(arguments), message + "\n" + kUsage, 1};
}
// A path that does not exist in the (empty) working folder shows the value
// the reader took.
Row pathRow(std::vector<std::string> arguments, const std::string& file) {
  return {std::move(arguments),
          "Dir: \nFile: " + file + "\n[-] file does not exist!\n", 1};
}

// The rows also pin which outcome wins. Help beats an unknown option beside it, and a value such
// as "-hello.go" counts as a request for help, while "-x.go" is taken as the path.
TEST(Program, CommandLinesGiveExactOutputAndStatus) {
  // Must outlive the runs, since `folder` refers into it. Being empty, it makes each path that is
  // read a missing file, so these runs end before any build.
  const testing::TempDir scratch;
  const std::string& folder = scratch.path();
  const std::vector<Row> rows = {
      errorRow({}, "[-p|--path] is required"),
      pathRow({"-p", "a.go"}, "a.go"),
      pathRow({"--path", "a.go"}, "a.go"),
      pathRow({"-p=a.go"}, "a.go"),
      pathRow({"--path=a.go"}, "a.go"),
      pathRow({"--path", "a=b.go"}, "a=b.go"),
      pathRow({"-p", "-x.go"}, "-x.go"),
      helpRow({"-h"}),
      helpRow({"--help"}),
      helpRow({"-hp", "a.go"}),
      helpRow({"a.go", "-h"}),
      helpRow({"-p", "a.go", "--bogus", "-h"}),
      helpRow({"-p", "-hello.go"}),
      helpRow({"-p=C:\\hello.go"}),
      errorRow({"-p"}, "not enough arguments for -p|--path"),
      errorRow({"--path="}, "not enough arguments for -p|--path"),
      errorRow({"-h="}, "not enough arguments for -h|--help"),
      errorRow({"-p", "a.go", "-p", "b.go"},
               "[-p|--path] can only be present once"),
      errorRow({"-p", "a.go", "-p"}, "not enough arguments for -p|--path"),
      errorRow({"--path=a.go", "-p"}, "[-p|--path] can only be present once"),
      errorRow({"--path=a.go", "-xpx"}, "[-p|--path] can only be present once"),
      errorRow({"-hh"}, "[-h|--help] can only be present once"),
      errorRow({"-pp", "a.go"},
               "[-p|--path] argument: The parameter must follow"),
      errorRow({"-p", "a.go", "extra", "more"}, "unknown arguments extra more"),
      errorRow({"-xp", "a.go"}, "unknown arguments -xp a.go"),
      errorRow({"-p", "a.go", "-", "--"}, "unknown arguments - --"),
      errorRow({"--PATH", "a.go"}, "[-p|--path] is required"),
      errorRow({"--path=a=b.go"}, "[-p|--path] is required"),
  };
  for (const Row& row : rows) {
    std::string trace;
    // Brackets show where one argument ends and the next begins.
    for (const std::string& a : row.arguments) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const testing::ProgramRun run =
        testing::runProgram(ZOBAL_PROGRAM, row.arguments, folder);
    EXPECT_EQ(run.out, row.out);
    // Error messages are expected on standard output, together with the usage text.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, row.status);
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
