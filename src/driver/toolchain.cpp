#include "driver/toolchain.hpp"

#include <cstdint>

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
  // A Windows exit code from 0x40000000 up is a status value (0x80000003, a
  // breakpoint; 0xC0000005, an access violation), read in hex; no POSIX
  // status comes near.
  const auto code = static_cast<std::uint32_t>(outcome.exitStatus);
  if (code >= 0x40000000U) {
    std::array<char, 11> hex{'0', 'x'};
    for (std::size_t digit = 0; digit < 8; ++digit) {
      hex[2 + digit] = "0123456789ABCDEF"[(code >> (28 - 4 * digit)) & 0xFU];
    }
    return "exit status " + std::string{hex.data(), 10};
  }
  return "exit status " + std::to_string(outcome.exitStatus);
}

}  // namespace zobal::driver
