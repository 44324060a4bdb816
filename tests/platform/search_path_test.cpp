/*
 * Tests the program search against a fixed set of paths in place of the disk, and the setting of
 * variables in an inherited environment, with and without regard to case.
 */
#include "platform/search_path.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zobal::platform {
namespace {

TEST(FindProgramPosix, SearchesOnlyAbsoluteEntriesInOrder) {
  // The relative paths are bait: a search that tried an empty, `.` or `bin` entry could find one
  // and fail its row.
  const std::set<std::string> programs{"/opt/go/bin/go", "/usr/bin/go", "./go",
                                       "go", "bin/go"};
  std::vector<std::string> tried;
  const ProgramCheck check = [&](const std::string& path) {
    tried.push_back(path);
    return programs.contains(path);
  };
  struct Row {
    std::string searchPath;
    std::optional<std::string> found;
  };
  // A trailing slash must not be doubled, as `/opt/go/bin//go` is not in the set.
  const Row rows[] = {
      {"/usr/bin:/opt/go/bin", "/usr/bin/go"},
      {"/opt/go/bin/:/usr/bin", "/opt/go/bin/go"},
      {":.:bin:/usr/local/bin:/usr/bin", "/usr/bin/go"},
      {"", std::nullopt},
      {".:bin::", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.searchPath);
    EXPECT_EQ(findProgramPosix("go", row.searchPath, check), row.found);
  }
  for (const std::string& path : tried) EXPECT_EQ(path.front(), '/') << path;
}

TEST(WithVariables, ReplacesEveryEntryOfTheNameAndKeepsTheRest) {
  const std::vector<std::string> inherited{"PATH=/bin", "GOOS=js", "goarch=x",
                                           "GOOS=dup", "=C:=C:\\"};
  const std::vector<std::pair<std::string, std::string>> target{
      {"GOOS", "linux"}, {"GOARCH", "amd64"}};
  // Both GOOS entries go; the new ones follow those kept, in target order.
  EXPECT_EQ(withVariables(inherited, target, false),
            (std::vector<std::string>{"PATH=/bin", "goarch=x", "=C:=C:\\",
                                      "GOOS=linux", "GOARCH=amd64"}));
  // With case ignored, `goarch=x` also gives way to `GOARCH=amd64`.
  EXPECT_EQ(withVariables(inherited, target, true),
            (std::vector<std::string>{"PATH=/bin", "=C:=C:\\", "GOOS=linux",
                                      "GOARCH=amd64"}));
}

}  // namespace
}  // namespace zobal::platform
