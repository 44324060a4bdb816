#pragma once
// Commands that start the tests' stand-in child by name, as a toolchain
// command names go, and a run of one to its end.

#include <string>
#include <utility>
#include <vector>

#include "driver/toolchain.hpp"
#include "platform/host.hpp"
#include "support/test_child_path.hpp"

namespace zobal::testing {

/// `command` (its environment, its options) with the child's name and
/// `arguments` as its arguments.
inline driver::ToolchainCommand childCommand(
    std::vector<std::string> arguments, driver::ToolchainCommand command = {}) {
  arguments.insert(arguments.begin(), testing::kChildName);
  command.arguments = std::move(arguments);
  return command;
}

/// Runs childCommand(arguments, command) to its end, with the child's
/// folder on PATH as the test has set it.
inline driver::ToolchainOutcome runChild(
    std::vector<std::string> arguments, driver::ToolchainCommand command = {}) {
  return process::runCommand(
      childCommand(std::move(arguments), std::move(command)));
}

}  // namespace zobal::testing
