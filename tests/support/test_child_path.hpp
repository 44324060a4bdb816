#pragma once
// Where the tests' stand-in child is (ZOBAL_TEST_CHILD, set by CMake), in
// the forms a toolchain command and PATH take.

#include <filesystem>
#include <string>

namespace zobal::testing {

/// A path's text in UTF-8, on every host.
inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

/// The child's full path (Z:\... under wine), its folder, and its name
/// without an extension, the form a toolchain command names its program by.
inline const std::filesystem::path kChild =
    std::filesystem::absolute(ZOBAL_TEST_CHILD);
inline const std::string kChildDir = utf8(kChild.parent_path());
inline const std::string kChildName = utf8(kChild.stem());

}  // namespace zobal::testing
