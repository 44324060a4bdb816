#include "driver/jobs.hpp"

#include <limits>

namespace zobal::driver {

namespace {

/// How much of a refused value the error line quotes.
constexpr std::size_t kQuotedValueWidth = 40;

}  // namespace

std::string quoted(std::string_view value) {
  std::string result = "\"";
  for (const char c : value.substr(0, kQuotedValueWidth)) {
    const auto byte = static_cast<unsigned char>(c);
    result += byte < 0x20U || byte == 0x7FU ? '?' : c;
  }
  if (value.size() > kQuotedValueWidth) result += "...";
  return result + "\"";
}

JobsRequest readJobsRequest(const std::optional<std::string>& value) {
  JobsRequest request;
  if (!value || value->empty()) return request;
  if (*value == "auto") {
    request.kind = JobsRequest::Kind::automatic;
    return request;
  }
  // Saturates: any count above the number of targets runs them all at once.
  constexpr unsigned kMost = std::numeric_limits<unsigned>::max() / 10 - 1;
  unsigned count = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') {
      count = 0;
      break;
    }
    count = count > kMost ? kMost : count * 10 + static_cast<unsigned>(c - '0');
  }
  if (count == 0) {
    request.kind = JobsRequest::Kind::refused;
    request.error = "zobal: " + std::string{kJobsVariable} + "=" +
                    quoted(*value) +
                    " is neither a number of builds (1 or more) nor auto\n";
    return request;
  }
  request.count = count;
  return request;
}

unsigned automaticJobs(unsigned processors, std::size_t targets) {
  if (processors < 2) return 1;
  return static_cast<unsigned>(targets);
}

}  // namespace zobal::driver
