#include "text/path_errors.hpp"

namespace zobal::platform {

namespace {

// The values of winerror.h, which this pure code does not include.
constexpr unsigned long kErrorFileNotFound = 2;
constexpr unsigned long kErrorPathNotFound = 3;
constexpr unsigned long kErrorBadNetPath = 53;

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

}  // namespace zobal::platform
