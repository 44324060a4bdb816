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

/// A new empty folder under the system's temporary folder, removed with
/// all it holds when this goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zobal::testing
