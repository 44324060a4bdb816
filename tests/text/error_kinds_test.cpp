// The classification of Windows error codes (a file status query, a start,
// a write); pure, so it runs on every build host, and with the codes wine
// never gives; how a system message names what it is about.
#include "text/error_kinds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zobal::text {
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

TEST(WindowsErrorText, NamesTheSubjectWhereTheMessageHasItsInsert) {
  const std::string program = R"(C:\go\bin\go.exe)";
  struct Row {
    std::string subject;
    std::string message;
    unsigned long error;
    std::string text;
  };
  const Row rows[] = {
      {"CreateFileW", "Access is denied.\r\n", 5,
       "CreateFileW: Access is denied (error 5)"},
      // Windows's and wine's words for 193, the subject at either end.
      {program, "%1 is not a valid Win32 application.\r\n", 193,
       R"(C:\go\bin\go.exe is not a valid Win32 application (error 193))"},
      {program, "Bad EXE format for %1.\n", 193,
       R"(Bad EXE format for C:\go\bin\go.exe (error 193))"},
      // No value for a further insert; "%%" and a lone "%" stay a percent.
      {program, "%1 needs %2 or %12.", 1,
       R"(C:\go\bin\go.exe needs  or  (error 1))"},
      {"WriteFile", "100%% full, %x %", 112,
       "WriteFile: 100% full, %x % (error 112)"},
      {"WriteFile", "", 9999, "WriteFile: unknown error (error 9999)"},
      {"WriteFile", " .\r\n", 9999, "WriteFile: unknown error (error 9999)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(windowsErrorText(row.subject, row.message, row.error), row.text);
  }
}

}  // namespace
}  // namespace zobal::text
