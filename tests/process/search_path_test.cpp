/*
 * Checks the program search and the environment rules on plain strings, with no real disk or
 * process environment. The search functions ask a callback whether a path is a program; here it
 * answers from a fixed set and records each path asked about. The tables compare the path found,
 * and a last loop over the record then checks the candidates that missed too. The environment
 * tests cover first the matching of a single entry, then the rebuilt list.
 */
#include "process/search_path.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zobal::process {
namespace {

TEST(FindProgramPosix, SearchesOnlyAbsoluteEntriesInOrder) {
  // The relative names are bait: a search that tried an empty, "." or "bin" entry would hit one of
  // them and return it. In the third row those three are passed over, /usr/local/bin has no go,
  // and /usr/bin/go is found.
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
  // The result of a row shows only the hit, so a relative candidate that missed would go unnoticed
  // without this look at the record of all rows.
  for (const std::string& path : tried) EXPECT_EQ(path.front(), '/') << path;
}

TEST(FindProgramWindows, SearchesAbsoluteEntriesForExeAndComOnly) {
  // What lies on the fake disk, in lower case with backslashes: it ignores
  // case and takes both separators, as Windows does.
  const std::set<std::string> files{R"(c:\bat\go.bat)",
                                    R"(c:\cmd\go.cmd)",
                                    R"(c:\go\bin\go.exe)",
                                    R"(c:\both\go.com)",
                                    R"(c:\both\go.exe)",
                                    R"(\\srv\tools\go.exe)",
                                    R"(c:\program files\go\bin\go.exe)",
                                    R"(.\go.exe)",
                                    R"(go.exe)",
                                    R"(bin\go.exe)",
                                    R"(c:go.exe)",
                                    R"(\go.exe)"};
  std::vector<std::string> tried;
  const ProgramCheck check = [&](const std::string& path) {
    tried.push_back(path);
    // Only the copy is folded. The record keeps the spelling the search built, which the prefix
    // and extension checks below depend on.
    std::string lower = path;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '/') c = '\\';
    }
    return files.contains(lower);
  };
  const std::string standard = ".COM;.EXE;.BAT;.CMD";
  struct Row {
    std::string searchPath;
    std::string pathext;
    std::optional<std::string> found;
  };
  // The found path keeps the spelling of the search path entry and of the PATHEXT extension, not
  // that of the disk: C:\Go\bin with .EXE gives C:\Go\bin\go.EXE though the set holds go.exe. A
  // trailing backslash on an entry is not doubled, and quotes around an entry are dropped before
  // the name is joined on.
  const Row rows[] = {
      {R"(C:\Go\bin)", standard, R"(C:\Go\bin\go.EXE)"},
      // Batch files earlier on the path, or earlier in PATHEXT, are skipped.
      {R"(C:\bat;C:\cmd;C:\Go\bin\)", ".BAT;.CMD;.EXE", R"(C:\Go\bin\go.EXE)"},
      {R"(C:\bat;C:\cmd)", standard, std::nullopt},
      // PATHEXT order decides within a folder; none given means .COM;.EXE.
      {R"(C:\both)", standard, R"(C:\both\go.COM)"},
      {R"(C:\both)", ".EXE;.COM", R"(C:\both\go.EXE)"},
      {R"(C:\both)", "", R"(C:\both\go.COM)"},
      // Current folder, relative, drive-relative and root-relative entries.
      {R"(.;;bin;C:;\;C:\Go/bin)", ".exe", R"(C:\Go/bin\go.exe)"},
      {R"("C:\Program Files\Go\bin";\\srv\tools)", ".EXE",
       R"(C:\Program Files\Go\bin\go.EXE)"},
      // A ";" inside quotes does not split; unsplit, this entry holds no go.
      {R"(C:\Pro"gram Files;C:\Go"\bin)", ".EXE", std::nullopt},
      {R"(\\srv\tools)", ".exe", R"(\\srv\tools\go.exe)"},
      {"", standard, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.searchPath + " with " + row.pathext);
    EXPECT_EQ(findProgramWindows("go", row.searchPath, row.pathext, check),
              row.found);
  }
  for (const std::string& path : tried) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(path.starts_with("C:\\") || path.starts_with("\\\\"));
    // Batch files must not even be asked about, so a .bat or .cmd candidate fails here although no
    // row would return it.
    EXPECT_TRUE(path.ends_with(".exe") || path.ends_with(".EXE") ||
                path.ends_with(".com") || path.ends_with(".COM"));
  }
}

// The rule both platforms build a child's environment by, POSIX's names
// byte for byte and Windows's ignoring ASCII case.
TEST(IsOverridden, AnEntryOfAnOverriddenNameAndNoOther) {
  const Overrides overrides{{"GOOS", "linux"}, {"GOARCH", "amd64"}};
  struct Row {
    std::string entry;
    bool exact;
    bool ignoringCase;
  };
  // The name ends at the first "=", so "GOOS==x" is GOOS with the value "=x", while "=GOOS=js" has
  // an empty name and matches nothing. The whole name has to match, which rules out GOOSE and GOO,
  // and a bare "GOOS" without "=" is not taken as an entry of that name.
  const Row rows[] = {
      {"GOOS=js", true, true},
      {"GOOS=", true, true},
      {"GOOS==x", true, true},
      {"goarch=x", false, true},
      {"GoOs=js", false, true},
      {"GOOSE=js", false, false},
      {"GOO=js", false, false},
      {"PATH=/bin", false, false},
      // The current folder of a drive, and entries of no name.
      {"=C:=C:\\", false, false},
      {"=GOOS=js", false, false},
      {"GOOS", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(isOverridden(row.entry, overrides, NameCase::exact), row.exact);
    EXPECT_EQ(isOverridden(row.entry, overrides, NameCase::ignoreAscii),
              row.ignoringCase);
  }
}

TEST(WithVariables, ReplacesEveryEntryOfTheNameInAnyCaseAndKeepsTheRest) {
  const std::vector<std::string> inherited{"PATH=/bin", "GOOS=js", "goarch=x",
                                           "GOOS=dup", "=C:=C:\\"};
  const Overrides target{{"GOOS", "linux"}, {"GOARCH", "amd64"}};
  // Both GOOS entries and the lower-case goarch go, the other two keep their order, and each
  // override is then appended once, in the order of target. Leaving the duplicate in would give
  // the child two values for one name.
  EXPECT_EQ(withVariables(inherited, target),
            (std::vector<std::string>{"PATH=/bin", "=C:=C:\\", "GOOS=linux",
                                      "GOARCH=amd64"}));
}

}  // namespace
}  // namespace zobal::process
