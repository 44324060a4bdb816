#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zobal::driver {

/// The environment variable that lets builds run at once.
inline constexpr std::string_view kJobsVariable = "ZOBAL_JOBS";

/// What ZOBAL_JOBS asks for. Unset, empty and "1" all ask for one build at a
/// time, zobal's default.
struct JobsRequest {
  enum class Kind { count, automatic, refused };
  Kind kind = Kind::count;
  /// For `count`: how many builds may run at once, 1 or more.
  unsigned count = 1;
  /// For `refused`: the one line (with its line feed) that says why.
  std::string error;
};

/// A refused value as zobal's error lines quote it: in double quotes, with
/// control bytes as "?", so the message stays one line, and a long value
/// cut short.
std::string quoted(std::string_view value);

/// Reads the variable's value: a whole number of 1 or more in decimal
/// digits, or "auto"; anything else is refused.
JobsRequest readJobsRequest(const std::optional<std::string>& value);

/// The number `auto` picks from the processors zobal may use: all `targets`
/// builds at once from two processors on, one on a single processor. A
/// build leaves processors idle while go loads packages, checks its cache
/// and links on one thread, so four at once were the fastest measured, or
/// within noise of it, on two, three and four processors, warm and cold,
/// and ahead of one per processor; on one processor they only queue,
/// slower than one at a time, with up to four times the memory.
unsigned automaticJobs(unsigned processors, std::size_t targets);

}  // namespace zobal::driver
