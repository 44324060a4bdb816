#include "support/skip.hpp"

#include <cstdlib>
#include <fstream>

namespace zobal::testing {

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string{ci} == "true";
}

void noteSkip(const std::string& why) {
  const char* log = std::getenv("ZOBAL_SKIP_LOG");
  if (log == nullptr || *log == '\0') return;
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::ofstream out{log, std::ios::app};
  out << (test == nullptr
              ? "?"
              : std::string{test->test_suite_name()} + "." + test->name())
      << ": " << why << "\n";
}

}  // namespace zobal::testing
