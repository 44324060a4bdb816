// How a failed toolchain command is described.
#include "driver/toolchain.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/start_errors.hpp"

namespace zobal::driver {
namespace {

TEST(DescribeFailure, StatusesSignalsAndStartErrors) {
  struct Row {
    ToolchainOutcome outcome;
    std::string text;
  };
  const auto exited = [](long long status) {
    ToolchainOutcome outcome;
    outcome.started = true;
    outcome.exitStatus = static_cast<int>(status);
    return outcome;
  };
  ToolchainOutcome killed = exited(0);
  killed.signal = 9;
  ToolchainOutcome notStarted;
  notStarted.startError = testing::kNotFoundInPath;
  // A POSIX wait's -1 is no exit status, however a Windows code would read.
  ToolchainOutcome lost = exited(-1);
  lost.waitError = "ppoll: Invalid argument";
  const Row rows[] = {
      {exited(2), "exit status 2"},
      {exited(255), "exit status 255"},
      // Windows status values (errors, warnings, informational), in hex.
      {exited(0xC0000005), "exit status 0xC0000005"},
      {exited(0xC000013A), "exit status 0xC000013A"},
      {exited(0xFFFFFFFF), "exit status 0xFFFFFFFF"},
      {exited(0x80000003), "exit status 0x80000003"},
      {exited(0xBFFFFFFF), "exit status 0xBFFFFFFF"},
      {exited(0x40010004), "exit status 0x40010004"},
      {exited(0x40000000), "exit status 0x40000000"},
      // Below them, a plain number.
      {exited(0x3FFFFFFF), "exit status 1073741823"},
      {killed, "killed by signal 9"},
      {notStarted, "go could not be started: " + testing::kNotFoundInPath},
      {lost, "exit status unknown: ppoll: Invalid argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(describeFailure(row.outcome), row.text);
  }
}

}  // namespace
}  // namespace zobal::driver
