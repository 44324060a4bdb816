#include "driver/toolchain.hpp"

namespace zobal::driver {

std::array<ToolchainCommand, 3> toolchainCommands(const BuildTarget& target,
                                                  std::string_view outputPath,
                                                  std::string_view sourcePath) {
  const std::string os{target.os()};
  const std::string arch{target.arch()};
  const std::vector<std::pair<std::string, std::string>> environment{
      {"GOOS", os}, {"GOARCH", arch}};

  std::vector<std::string> build{"go", "build", "-o", std::string{outputPath}};
  // A source named like a flag (-toolexec=...) would be read as one by
  // "go build"; "--" ends its flags so the name stays a file name.
  if (!sourcePath.empty() && sourcePath.front() == '-')
    build.emplace_back("--");
  build.emplace_back(sourcePath);

  return {{
      {{"go", "env", "-w", "GOOS=" + os}, environment},
      {{"go", "env", "-w", "GOARCH=" + arch}, environment},
      {std::move(build), environment},
  }};
}

std::string describeFailure(const ToolchainOutcome& outcome) {
  if (!outcome.started) return "go could not be started: " + outcome.startError;
  if (outcome.signal != 0) {
    return "killed by signal " + std::to_string(outcome.signal);
  }
  return "exit status " + std::to_string(outcome.exitStatus);
}

}  // namespace zobal::driver
