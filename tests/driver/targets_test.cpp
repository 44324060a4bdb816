/*
 * Checks the table of build targets and the rules that turn a source path into one output path per
 * target. The first test pins the order of the table, which the path test relies on when it picks
 * targets by index. Paths go through splitSourcePath, whose dir and file are then handed to
 * outputPathFor; volume names and extensions are also tested on their own.
 */
#include "driver/targets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zobal::driver {
namespace {

TEST(BuildTargets, LabelsSplitIntoOsAndArch) {
  struct Row {
    std::string_view label, os, arch, suffix;
  };
  const Row rows[] = {
      {"windows-386", "windows", "386", ".exe"},
      {"windows-amd64", "windows", "amd64", ".exe"},
      {"linux-386", "linux", "386", ""},
      {"linux-amd64", "linux", "amd64", ""},
  };
  // Fatal on purpose: the loop uses one index for both tables, so a shorter buildTargets would be
  // read past its end.
  ASSERT_EQ(buildTargets.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(buildTargets[i].label, rows[i].label);
    EXPECT_EQ(buildTargets[i].os(), rows[i].os);
    EXPECT_EQ(buildTargets[i].arch(), rows[i].arch);
    EXPECT_EQ(executableSuffix(buildTargets[i].os()), rows[i].suffix);
  }
  // The name is matched by case, so a capital W gets no suffix.
  EXPECT_EQ(executableSuffix("Windows"), "");
}

TEST(SourcePaths, SplitAndFirstOutputPath) {
  struct Row {
    std::string path, dir, file, firstOutput;
  };
  // In each row dir + file gives path back. The output name drops the extension, so ".go" leaves
  // an empty stem. A bare \\server\share is all dir, while \\server has no share and is split
  // after its last backslash.
  const Row rows[] = {
      {"C:\\src\\hello.go", "C:\\src\\", "hello.go",
       "C:\\src\\hello-windows-386.exe"},
      {"archive.tar.go", "", "archive.tar.go", "archive.tar-windows-386.exe"},
      {"src\\old.d\\main", "src\\old.d\\", "main",
       "src\\old.d\\main-windows-386.exe"},
      {".go", "", ".go", "-windows-386.exe"},
      {"hello.", "", "hello.", "hello-windows-386.exe"},
      {"PROG.GO", "", "PROG.GO", "PROG-windows-386.exe"},
      {"prog.txt", "", "prog.txt", "prog-windows-386.exe"},
      {"C:hello.go", "C:", "hello.go", "C:hello-windows-386.exe"},
      {"C:/src/hello.go", "C:/src/", "hello.go",
       "C:/src/hello-windows-386.exe"},
      {"C:\\proj\\", "C:\\proj\\", "", "C:\\proj\\-windows-386.exe"},
      {"\\\\server\\share", "\\\\server\\share", "",
       "\\\\server\\share-windows-386.exe"},
      {"\\\\server\\share\\app\\main.go", "\\\\server\\share\\app\\", "main.go",
       "\\\\server\\share\\app\\main-windows-386.exe"},
      {"\\\\server", "\\\\", "server", "\\\\server-windows-386.exe"},
      {"/home/me/my app/hello.go", "/home/me/my app/", "hello.go",
       "/home/me/my app/hello-windows-386.exe"},
      {"", "", "", "-windows-386.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const SourcePath source = splitSourcePath(row.path);
    EXPECT_EQ(source.path, row.path);
    EXPECT_EQ(source.dir, row.dir);
    EXPECT_EQ(source.file, row.file);
    EXPECT_EQ(outputPathFor(source.dir, source.file, buildTargets[0]),
              row.firstOutput);
  }
  // Index 2 is linux-386, whose output has no suffix.
  const SourcePath hello = splitSourcePath("C:\\src\\hello.go");
  EXPECT_EQ(outputPathFor(hello.dir, hello.file, buildTargets[2]),
            "C:\\src\\hello-linux-386");
}

TEST(SourcePaths, VolumeNames) {
  struct Row {
    std::string_view path;
    std::size_t length;
  };
  // A drive needs a letter, so "1:" has length 0. A share counts its separators: 2 + 6 + 1 + 5 =
  // 14 for \\server\share, without what follows.
  const Row rows[] = {
      {"C:", 2},
      {"c:\\x", 2},
      {"1:", 0},
      {"\\\\server\\share", 14},
      {"//server/share/x", 14},
      {"\\\\.\\x", 0},
      {"\\\\\\x", 0},
      {"\\\\server", 0},
      {"\\\\a\\\\b", 0},
      {"\\\\a\\.b", 0},
      {"\\\\ab\\", 0},
      {"x", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(volumeNameLength(row.path), row.length);
  }
}

TEST(SourcePaths, ExtensionIsTheLastDotOfTheFileName) {
  // A trailing dot is an extension by itself, and a dot in a folder name does not count after
  // either separator.
  EXPECT_EQ(fileExtension("archive.tar.go"), ".go");
  EXPECT_EQ(fileExtension(".go"), ".go");
  EXPECT_EQ(fileExtension("hello."), ".");
  EXPECT_EQ(fileExtension("main"), "");
  EXPECT_EQ(fileExtension("old.d\\main"), "");
  EXPECT_EQ(fileExtension("old.d/main"), "");
}

}  // namespace
}  // namespace zobal::driver
