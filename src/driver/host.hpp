#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/toolchain.hpp"

namespace zobal::driver {

/// What the file status query says about a path: a regular file, something
/// else (a folder, a device), nothing, or no answer. Only `missing` stops a
/// run; a failed query for any other reason (access denied, a loop of
/// links) lets it go on, and the toolchain gives its own verdict.
enum class PathStatus { file, other, missing, unknown };

/// Names one command begun with Host::startToolchain.
using Ticket = std::size_t;

/// Everything the build run needs from the outside world. The platform layer
/// implements it for a real process; tests implement it with a recorder.
class Host {
 public:
  virtual ~Host() = default;

  /// Writes to standard output; the bytes reach it before this returns.
  /// What a write result means is the Console's rule (console.hpp).
  virtual void writeConsole(std::string_view text) = 0;

  /// Whether standard output failed for good (not gone away: a full
  /// device, an I/O error), so that progress lines were lost; the run then
  /// ends with a failure status.
  virtual bool outputLost() const { return false; }

  /// Writes to standard error, for a setting of zobal's own that it refuses
  /// before any command runs, and for the closing line of a run with
  /// failed targets.
  virtual void writeError(std::string_view text) = 0;

  /// The run is over with `status`: returns the status this process exits
  /// with. An interruption that came before is taken here as any other
  /// (the note, then the end by it), and does not return.
  virtual int finish(int status) { return status; }

  virtual PathStatus queryPath(const std::string& path) = 0;

  /// The value of an environment variable, or nothing when it is unset.
  virtual std::optional<std::string> environmentValue(
      std::string_view name) = 0;

  /// How many processors this process may run on; at least 1.
  virtual unsigned usableProcessors() = 0;

  /// Up to the first `count` bytes of a regular file; empty when it cannot
  /// be read.
  virtual std::string readFileStart(const std::string& path,
                                    std::size_t count) = 0;

  /// Removes a file; false when it could not.
  virtual bool removeFile(const std::string& path) = 0;

  /// What the run has stored of go's settings; an interruption that ends
  /// the run writes its note on standard error.
  StoredSettings& storedSettings() { return storedSettings_; }

  /// Runs one toolchain command to its end, with standard input empty and
  /// both output streams captured; blocks until the child has been reaped.
  virtual ToolchainOutcome runToolchain(const ToolchainCommand& command) = 0;

  /// Starts one toolchain command as runToolchain would, without waiting
  /// for it. A host that cannot overlap commands runs it to its end here.
  virtual Ticket startToolchain(const ToolchainCommand& command) {
    finished_.emplace_back(nextTicket_, runToolchain(command));
    return nextTicket_++;
  }

  /// Waits until one started command whose end has not been answered yet
  /// has ended and been reaped, and returns its ticket and outcome; which
  /// one, when several have ended, is the host's choice. Only called while
  /// such a command exists.
  virtual std::pair<Ticket, ToolchainOutcome> waitToolchain() {
    std::pair<Ticket, ToolchainOutcome> next = std::move(finished_.front());
    finished_.pop_front();
    return next;
  }

 private:
  StoredSettings storedSettings_;
  std::deque<std::pair<Ticket, ToolchainOutcome>> finished_;
  Ticket nextTicket_ = 0;
};

}  // namespace zobal::driver
