// The end-to-end scripts' table of targets (tests/e2e/targets.sh) is
// buildTargets, label by label in the same order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/targets.hpp"

namespace zobal {
namespace {

TEST(TargetTable, TheScriptsListTheBuildTargetsInTheirOrder) {
  std::ifstream in{ZOBAL_E2E_TARGETS};
  ASSERT_TRUE(in) << ZOBAL_E2E_TARGETS;
  std::string line;
  while (std::getline(in, line) && line != "target_table='") {
  }
  std::vector<std::string> labels;
  while (std::getline(in, line) && line != "'") {
    std::istringstream fields{line};
    std::string label;
    if (fields >> label) labels.push_back(label);
  }
  ASSERT_EQ(line, "'") << "no end to target_table";
  std::vector<std::string> expected;
  expected.reserve(driver::buildTargets.size());
  for (const driver::BuildTarget& target : driver::buildTargets) {
    expected.emplace_back(target.label);
  }
  EXPECT_EQ(labels, expected);
}

}  // namespace
}  // namespace zobal
