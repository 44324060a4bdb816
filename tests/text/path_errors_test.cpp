// The classification of a failed file status query on Windows; pure, so it
// runs on every build host, and with the codes wine never gives.
#include "text/path_errors.hpp"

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

}  // namespace
}  // namespace zobal::platform
