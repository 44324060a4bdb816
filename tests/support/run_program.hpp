#pragma once

#include <string>
#include <vector>

namespace zobal::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

/// Runs `program` with `arguments` (without its own name) in `directory`,
/// standard input empty, and returns both output streams apart.
ProgramRun runProgram(const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::string& directory = ".");

/// The argv of an execv call: `program`, `arguments`, then a null pointer.
/// The pointers point into the given strings.
std::vector<char*> argvFor(const std::string& program,
                           const std::vector<std::string>& arguments);

/// A new empty folder under the system's temporary folder.
std::string makeTempDir();

}  // namespace zobal::testing
