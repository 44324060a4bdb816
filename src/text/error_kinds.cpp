#include "text/error_kinds.hpp"

#include <cstddef>

namespace zobal::text {

namespace {

// The values of winerror.h, which this pure code does not include.
constexpr unsigned long kErrorFileNotFound = 2;
constexpr unsigned long kErrorPathNotFound = 3;
constexpr unsigned long kErrorNotEnoughMemory = 8;
constexpr unsigned long kErrorOutOfMemory = 14;
constexpr unsigned long kErrorBadNetPath = 53;
constexpr unsigned long kErrorBrokenPipe = 109;
constexpr unsigned long kErrorNoData = 232;
constexpr unsigned long kErrorPipeNotConnected = 233;
constexpr unsigned long kErrorNoSystemResources = 1450;
constexpr unsigned long kErrorCommitmentLimit = 1455;
constexpr unsigned long kErrorNotEnoughQuota = 1816;

}  // namespace

driver::PathStatus pathStatusForWindowsError(unsigned long error) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorBadNetPath:
      return driver::PathStatus::missing;
    default:
      return driver::PathStatus::unknown;
  }
}

bool isWindowsStartRefused(unsigned long error) {
  switch (error) {
    case kErrorNotEnoughMemory:
    case kErrorOutOfMemory:
    case kErrorNoSystemResources:
    case kErrorCommitmentLimit:
    case kErrorNotEnoughQuota:
      return true;
    default:
      return false;
  }
}

bool isWindowsBrokenPipe(unsigned long error) {
  return error == kErrorBrokenPipe || error == kErrorNoData ||
         error == kErrorPipeNotConnected;
}

std::string windowsErrorText(std::string_view subject, std::string_view message,
                             unsigned long error) {
  while (!message.empty() && std::string_view{"\r\n ."}.find(message.back()) !=
                                 std::string_view::npos) {
    message.remove_suffix(1);
  }
  std::string text;
  bool named = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char next = i + 1 < message.size() ? message[i + 1] : '\0';
    if (message[i] == '%' && next == '%') {
      text += '%';
      ++i;
    } else if (message[i] == '%' && next >= '1' && next <= '9') {
      std::size_t end = i + 1;
      while (end < message.size() && message[end] >= '0' &&
             message[end] <= '9') {
        ++end;
      }
      if (end == i + 2 && next == '1') {
        text += subject;
        named = true;
      }
      i = end - 1;
    } else {
      text += message[i];
    }
  }
  if (text.empty()) text = "unknown error";
  if (!named) text = std::string{subject} + ": " + text;
  return text + " (error " + std::to_string(error) + ")";
}

}  // namespace zobal::text
