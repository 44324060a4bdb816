#pragma once

#include <string>
#include <string_view>

#include "driver/toolchain.hpp"

namespace zobal::driver {

/// What the file status query says about the source path. Only `missing`
/// stops a run; a failed query for any other reason (access denied, a loop
/// of links) lets it go on, and the toolchain gives its own verdict.
enum class PathStatus { present, missing, unknown };

/// Everything the build run needs from the outside world. The platform layer
/// implements it for a real process; tests implement it with a recorder.
class Host {
 public:
  virtual ~Host() = default;

  /// Writes to standard output; the bytes reach it before this returns.
  virtual void writeConsole(std::string_view text) = 0;

  virtual PathStatus queryPath(const std::string& path) = 0;

  /// Runs one toolchain command to its end, with standard input empty and
  /// both output streams captured; blocks until the child has been reaped.
  virtual ToolchainOutcome runToolchain(const ToolchainCommand& command) = 0;
};

}  // namespace zobal::driver
