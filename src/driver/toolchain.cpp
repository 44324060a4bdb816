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

void StoredSettings::storing(const ToolchainCommand& command) {
  const std::string& assignment = command.arguments.back();
  const std::size_t equals = assignment.find('=');
  for (Setting& setting : settings_) {
    if (assignment.substr(0, equals) == setting.name) {
      setting.pending = assignment.substr(equals + 1);
    }
  }
}

void StoredSettings::stored(bool succeeded) {
  for (Setting& setting : settings_) {
    // A failed go env -w leaves the file as it was.
    if (setting.pending && succeeded) setting.known = setting.pending;
    setting.pending.reset();
  }
}

std::string StoredSettings::interruptionNote() const {
  std::string values;
  std::string names;
  for (const Setting& setting : settings_) {
    if (!setting.known && !setting.pending) continue;
    if (!names.empty()) {
      values += ' ';
      names += ' ';
    }
    names += setting.name;
    values.append(setting.name).append("=");
    if (!setting.pending || setting.pending == setting.known) {
      values += *setting.known;
    } else {
      values += *setting.pending + " (or " +
                setting.known.value_or("as before") + ")";
    }
  }
  if (names.empty()) return {};
  return "zobal: interrupted; go's stored settings are now " + values +
         "; to undo: go env -u " + names + "\n";
}

std::string describeFailure(const ToolchainOutcome& outcome) {
  if (!outcome.started) return "go could not be started: " + outcome.startError;
  if (!outcome.waitError.empty()) {
    return "exit status unknown: " + outcome.waitError;
  }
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
