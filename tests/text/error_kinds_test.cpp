// The classification of Windows error codes (a file status query, a start,
// a write); pure, so it runs on every build host, and with the codes wine
// never gives.
#include "text/error_kinds.hpp"

#include <gtest/gtest.h>

namespace zobal::platform {
namespace {

TEST(PathStatusForWindowsError, OnlyTheThreeNotFoundCodesMeanMissing) {
  struct Row {
    unsigned long error;
    driver::PathStatus status;
  };
  const Row rows[] = {
      {2, driver::PathStatus::missing},    // ERROR_FILE_NOT_FOUND
      {3, driver::PathStatus::missing},    // ERROR_PATH_NOT_FOUND
      {53, driver::PathStatus::missing},   // ERROR_BAD_NETPATH (Windows)
      {66, driver::PathStatus::unknown},   // ERROR_BAD_DEV_TYPE (wine)
      {5, driver::PathStatus::unknown},    // ERROR_ACCESS_DENIED
      {32, driver::PathStatus::unknown},   // ERROR_SHARING_VIOLATION
      {123, driver::PathStatus::unknown},  // ERROR_INVALID_NAME
      {206, driver::PathStatus::unknown},  // ERROR_FILENAME_EXCED_RANGE
      {0, driver::PathStatus::unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(pathStatusForWindowsError(row.error), row.status);
  }
}

TEST(WindowsErrorKinds, StartsRefusedForResourcesAndBrokenPipes) {
  struct Row {
    unsigned long error;
    bool refused;
    bool brokenPipe;
  };
  const Row rows[] = {
      {8, true, false},     // ERROR_NOT_ENOUGH_MEMORY
      {14, true, false},    // ERROR_OUTOFMEMORY
      {1450, true, false},  // ERROR_NO_SYSTEM_RESOURCES
      {1455, true, false},  // ERROR_COMMITMENT_LIMIT
      {1816, true, false},  // ERROR_NOT_ENOUGH_QUOTA (a job's process limit)
      {109, false, true},   // ERROR_BROKEN_PIPE
      {232, false, true},   // ERROR_NO_DATA
      {233, false, true},   // ERROR_PIPE_NOT_CONNECTED (wine, a Unix pipe)
      {230, false, false},  // ERROR_BAD_PIPE
      {2, false, false},    // ERROR_FILE_NOT_FOUND
      {5, false, false},    // ERROR_ACCESS_DENIED
      {87, false, false},   // ERROR_INVALID_PARAMETER
      {193, false, false},  // ERROR_BAD_EXE_FORMAT
      {6, false, false},    // ERROR_INVALID_HANDLE
      {0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(isWindowsStartRefused(row.error), row.refused);
    EXPECT_EQ(isWindowsBrokenPipe(row.error), row.brokenPipe);
  }
}

}  // namespace
}  // namespace zobal::platform
