/*
 * Reads the environment on each call, both to tell a CI run and to find the log that skip notes go
 * to.
 */
#include "support/skip.hpp"

#include <cstdlib>
#include <fstream>

namespace zobal::testing {

bool underCi() {
  const char* ci = std::getenv("CI");
  // Only the exact text counts: CI=1 or CI=TRUE gives false.
  return ci != nullptr && std::string{ci} == "true";
}

void noteSkip(const std::string& why) {
  const char* log = std::getenv("ZOBAL_SKIP_LOG");
  if (log == nullptr || *log == '\0') return;
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  // Stays "?" when no test is running, as in a suite's set-up, where current_test_info() is null.
  std::string name = "?";
  if (test != nullptr) {
    name = std::string{test->test_suite_name()} + "." + test->name();
  }
  // Append mode keeps earlier notes; the temporary stream closes, and so flushes, at the end of
  // this statement.
  std::ofstream{log, std::ios::app} << name << ": " << why << "\n";
}

}  // namespace zobal::testing
