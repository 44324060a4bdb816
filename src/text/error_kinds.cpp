#include "text/error_kinds.hpp"

namespace zobal::platform {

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

}  // namespace zobal::platform
