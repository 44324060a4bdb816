#include "text/long_path.hpp"

#include <algorithm>

namespace zobal::text {

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

/// `prefix` and then `path` with every "/" as "\".
std::u16string prefixed(std::u16string_view prefix, std::u16string_view path) {
  std::u16string result{prefix};
  result += path;
  std::replace(result.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
               result.end(), u'/', u'\\');
  return result;
}

}  // namespace

std::u16string windowsQueryPath(std::u16string_view fullPath) {
  if (fullPath.size() < kWindowsMaxPath) return std::u16string{fullPath};
  const bool twoSeparators = fullPath.size() >= 2 && isSeparator(fullPath[0]) &&
                             isSeparator(fullPath[1]);
  if (twoSeparators && fullPath.size() >= 4 &&
      (fullPath[2] == u'?' || fullPath[2] == u'.') &&
      isSeparator(fullPath[3])) {
    return std::u16string{fullPath};  // \\?\ and \\.\ are used verbatim
  }
  if (twoSeparators) return prefixed(u"\\\\?\\UNC\\", fullPath.substr(2));
  if (fullPath.size() >= 3 && isAsciiLetter(fullPath[0]) &&
      fullPath[1] == u':' && isSeparator(fullPath[2])) {
    return prefixed(u"\\\\?\\", fullPath);
  }
  return std::u16string{fullPath};
}

}  // namespace zobal::text
