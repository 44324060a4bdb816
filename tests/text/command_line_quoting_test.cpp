// Windows command-line quoting; pure, so it runs on every build host.
#include "text/command_line_quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zobal::text {
namespace {

TEST(QuoteWindowsArgument, QuotesOnlyWhatTheRuntimeWouldSplitOrStrip) {
  struct Row {
    std::string argument;
    std::string quoted;
  };
  const Row rows[] = {
      {"go", "go"},
      {"GOOS=windows", "GOOS=windows"},
      {R"(C:\src\hello.go)", R"(C:\src\hello.go)"},
      {R"(dir\)", R"(dir\)"},
      {"Zo\xc3\xab", "Zo\xc3\xab"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"vertical\vtab", "\"vertical\vtab\""},
      // Backslashes not followed by a quote stay as they are.
      {R"(C:\my app\a\\b)", R"("C:\my app\a\\b")"},
      // Before the closing quote they are doubled.
      {R"(C:\my app\)", R"("C:\my app\\")"},
      {R"(two\\ x\\)", R"("two\\ x\\\\")"},
      // Before an embedded quote: 2n+1, never the "" form.
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"("\"")"},
      {R"("")", R"("\"\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(\"\)", R"("\\\"\\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(quoteWindowsArgument(row.argument), row.quoted);
  }
}

TEST(WindowsCommandLine, JoinsByOneSpaceAndReadsTheProgramNameLiterally) {
  EXPECT_EQ(windowsCommandLine({"go", "env", "-w", "GOOS=windows"}),
            "go env -w GOOS=windows");
  EXPECT_EQ(windowsCommandLine({"go", "build", "-o",
                                R"(C:\my app\hello-windows-386.exe)",
                                R"(C:\my app\)"}),
            R"(go build -o "C:\my app\hello-windows-386.exe" "C:\my app\\")");
  // The runtime reads the first element up to its closing quote with every
  // backslash literal, so a trailing one must not be doubled there.
  EXPECT_EQ(windowsCommandLine({R"(C:\Program Files\)", "", R"(x\)"}),
            R"("C:\Program Files\" "" x\)");
  EXPECT_EQ(windowsCommandLine({""}), R"("")");
  EXPECT_EQ(windowsCommandLine({}), "");
}

}  // namespace
}  // namespace zobal::text
