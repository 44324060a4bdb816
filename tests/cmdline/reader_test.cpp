#include "cmdline/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/build_run.hpp"
#include "support/command_lines.hpp"

namespace zobal::cmdline {
namespace {

struct Row {
  std::vector<std::string> tokens;
  ReadOutcome outcome;
};

ReadOutcome value(std::string text) {
  return {ReadOutcome::Kind::value, std::move(text)};
}
ReadOutcome error(std::string text) {
  return {ReadOutcome::Kind::error, std::move(text)};
}
const ReadOutcome help{ReadOutcome::Kind::help, {}};

void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    std::string trace;
    for (const std::string& token : row.tokens) trace += "[" + token + "]";
    SCOPED_TRACE(trace);
    std::vector<std::string> arguments{"zobal"};
    arguments.insert(arguments.end(), row.tokens.begin(), row.tokens.end());
    EXPECT_EQ(readCommandLine(driver::kCommandLine, arguments), row.outcome);
  }
}

TEST(ReadCommandLine, EveryForm) {
  for (const testing::CommandLineCase& row : testing::commandLineCases()) {
    SCOPED_TRACE(testing::traceOf(row));
    std::vector<std::string> arguments{"zobal"};
    arguments.insert(arguments.end(), row.arguments.begin(),
                     row.arguments.end());
    using Gives = testing::CommandLineCase::Gives;
    const ReadOutcome expected = row.gives == Gives::help   ? help
                                 : row.gives == Gives::path ? value(row.text)
                                                            : error(row.text);
    EXPECT_EQ(readCommandLine(driver::kCommandLine, arguments), expected);
  }
}

TEST(ReadCommandLine, OrderOfChecksAndConsumption) {
  expectRows({
      // Empty tokens are skipped and never reported; an empty value is kept.
      {{"", "-p", "", ""}, value("")},
      {{"-p", "a.go", ""}, value("a.go")},
      // The value token is taken verbatim, even when it names the option.
      {{"-p", "-p"}, value("-p")},
      {{"--path", "--path"}, value("--path")},
      // A longer short token leaves its value to be scanned again.
      {{"-xp", "-p"}, error("not enough arguments for -p|--path")},
      // After the joined form every mention is a repeat, with no value check.
      {{"--path=a.go", "--path"},
       error("[-p|--path] can only be present once")},
      {{"-p=a.go", "-p=b.go"}, error("[-p|--path] can only be present once")},
      // Help is scanned over the whole line before any path error.
      {{"-pp", "-h"}, help},
      {{"-h=x"}, help},
      // Required comes before left-overs.
      {{"stray"}, error("[-p|--path] is required")},
      {{"--", "-p", "a.go"}, error("unknown arguments --")},
      {{"---path", "a.go"}, error("[-p|--path] is required")},
      {{"-pp=a.go"}, error("[-p|--path] argument: The parameter must follow")},
  });
}

}  // namespace
}  // namespace zobal::cmdline
