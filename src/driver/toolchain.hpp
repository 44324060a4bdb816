#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/targets.hpp"

namespace zobal::driver {

/// One run of the toolchain: the argument vector (its first element is the
/// program name "go") and the variables that replace or extend the inherited
/// environment for this child only.
struct ToolchainCommand {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;

  bool operator==(const ToolchainCommand&) const = default;
};

/// How one toolchain command ended. "Could not start" and "started and
/// failed" are told apart: `started` is false exactly when `startError` says
/// why; otherwise `waitError` says why its exit status is unknown, or
/// `signal` is non-zero, or `exitStatus` holds.
struct ToolchainOutcome {
  bool started = false;
  std::string startError;
  int exitStatus = 0;
  int signal = 0;
  /// Why its exit status is unknown (the wait for it failed); empty
  /// otherwise.
  std::string waitError;
  /// Standard output and standard error in the order written, capped.
  std::string output;
  /// How many lines the whole output held, those the cap dropped too; the
  /// report counts the lines not shown from the larger of this and the
  /// kept output's own lines.
  std::size_t outputLines = 0;

  bool succeeded() const {
    return started && waitError.empty() && signal == 0 && exitStatus == 0;
  }
};

/// The three commands for one target: store GOOS, store GOARCH, build.
/// Each carries the target's GOOS and GOARCH in its environment, so a value
/// the user exported, or a stored pair that does not fit together, cannot
/// make the toolchain build for another platform.
std::array<ToolchainCommand, 3> toolchainCommands(const BuildTarget& target,
                                                  std::string_view outputPath,
                                                  std::string_view sourcePath);

/// What zobal knows of the GOOS and GOARCH that its `go env -w` commands
/// have stored, for the line an interrupted run leaves on standard error.
/// A command under way may or may not have stored its value by the time an
/// interruption ends it, so the line then names both: "GOARCH=amd64 (or
/// 386)", or "GOOS=windows (or as before)" for a setting zobal had not
/// stored yet.
class StoredSettings {
 public:
  /// `command` (`go env -w NAME=VALUE`) is about to run.
  void storing(const ToolchainCommand& command);
  /// The command begun last has ended.
  void stored(bool succeeded);
  /// "zobal: interrupted; go's stored settings are now GOOS=... GOARCH=...;
  /// to undo: go env -u GOOS GOARCH" and a line feed, naming only what
  /// zobal has stored or is storing; empty while that is nothing.
  std::string interruptionNote() const;

 private:
  struct Setting {
    std::string_view name;
    std::optional<std::string> known;
    std::optional<std::string> pending;
  };
  std::array<Setting, 2> settings_{{{"GOOS", {}, {}}, {"GOARCH", {}, {}}}};
};

/// "exit status N" (N in hex for a Windows NTSTATUS, from 0xC0000000 up),
/// "killed by signal N", "go could not be started: WHY" or "exit status
/// unknown: WHY" (the wait for it failed).
std::string describeFailure(const ToolchainOutcome& outcome);

}  // namespace zobal::driver
