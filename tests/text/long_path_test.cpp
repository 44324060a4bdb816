// The extended-length form of long paths for the Windows file status query;
// pure, so it runs on every build host (wine has no length limit to show
// the fault).
#include "text/long_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zobal::text {
namespace {

/// `head` and then "\x" parts (and one "x" if needed) up to `units` code
/// units in all.
std::u16string ofLength(std::u16string head, std::size_t units) {
  while (head.size() + 2 <= units) head += u"\\x";
  if (head.size() < units) head += u'x';
  return head;
}

TEST(WindowsQueryPath, PrefixesOnlyDrivePathsAndSharesFromTheLimitOn) {
  const std::u16string drive259 = ofLength(u"C:\\src", 259);
  const std::u16string drive260 = ofLength(u"C:\\src", 260);
  const std::u16string slashes = ofLength(u"d:/src/a/b", 300);
  std::u16string slashesFixed = slashes;
  for (char16_t& c : slashesFixed) c = c == u'/' ? u'\\' : c;
  const std::u16string share259 = ofLength(u"\\\\server\\share", 259);
  const std::u16string share260 = ofLength(u"\\\\server\\share", 260);
  // U+1F600 takes two UTF-16 units: 258 + 2 reaches the limit.
  const std::u16string wide = ofLength(u"C:\\Zo\u00eb", 258) + u"\U0001F600";
  const std::u16string verbatim = ofLength(u"\\\\?\\C:\\src", 400);
  const std::u16string verbatimShare =
      ofLength(u"\\\\?\\UNC\\server\\share", 400);
  const std::u16string device = ofLength(u"\\\\.\\C:\\src", 400);
  const std::u16string rooted = ofLength(u"\\src", 400);
  struct Row {
    std::u16string fullPath;
    std::u16string query;
  };
  const Row rows[] = {
      {drive259, drive259},
      {drive260, u"\\\\?\\" + drive260},
      {slashes, u"\\\\?\\" + slashesFixed},
      {wide, u"\\\\?\\" + wide},
      {share259, share259},
      {share260, u"\\\\?\\UNC\\" + share260.substr(2)},
      {verbatim, verbatim},
      {verbatimShare, verbatimShare},
      {device, device},
      {rooted, rooted},
      {u"", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.fullPath.size()) + " units");
    EXPECT_EQ(windowsQueryPath(row.fullPath), row.query);
  }
}

}  // namespace
}  // namespace zobal::text
