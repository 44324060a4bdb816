// Text between zobal (WTF-8) and Windows (UTF-16, not always valid), and
// the console's write sizes; pure, so it runs on every build host.
#include "text/wtf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zobal::text {
namespace {

std::string hex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    text += "0123456789abcdef"[(static_cast<unsigned char>(c) >> 4) & 0xF];
    text += "0123456789abcdef"[static_cast<unsigned char>(c) & 0xF];
    text += ' ';
  }
  return text;
}

std::string hex(std::u16string_view units) {
  std::string text;
  for (const char16_t unit : units) {
    for (int shift = 12; shift >= 0; shift -= 4) {
      text += "0123456789abcdef"[(unit >> shift) & 0xF];
    }
    text += ' ';
  }
  return text;
}

// Every UTF-16 text, valid or not, comes back unchanged, and valid text is
// plain UTF-8.
TEST(Wtf8, KeepsEveryUtf16TextExact) {
  struct Row {
    std::u16string utf16;
    std::string wtf8;
  };
  const Row rows[] = {
      {u"", ""},
      {u"hello.go", "hello.go"},
      {u"Zo\u00eb \u20ac", "Zo\xc3\xab \xe2\x82\xac"},
      {u"\U0001D11E", "\xf0\x9d\x84\x9e"},
      {u"\uFFFD", "\xef\xbf\xbd"},
      // Unpaired surrogates: alone, at either end, in the wrong order, and
      // a lead before a character that is not a trail.
      {u"a\xD800.go", "a\xed\xa0\x80.go"},
      {u"\xDBFF", "\xed\xaf\xbf"},
      {u"x\xDC00", "x\xed\xb0\x80"},
      {u"\xDC00\xD800", "\xed\xb0\x80\xed\xa0\x80"},
      {u"\xD800\xD800\xDC00", "\xed\xa0\x80\xf0\x90\x80\x80"},
      {u"\xD800z", "\xed\xa0\x80z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hex(row.utf16));
    EXPECT_EQ(hex(wtf8FromUtf16(row.utf16)), hex(row.wtf8));
    EXPECT_EQ(hex(utf16FromWtf8(row.wtf8)), hex(row.utf16));
  }
}

// Bytes that are neither UTF-8 nor a surrogate's three bytes: U+FFFD for
// each byte that starts no valid sequence.
TEST(Wtf8, ReplacesEachByteOfAnInvalidSequence) {
  struct Row {
    std::string bytes;
    std::u16string utf16;
  };
  const Row rows[] = {
      {"\xff", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xe2\x82", u"\uFFFD\uFFFD"},    // cut short
      {"\xe2\x82z", u"\uFFFD\uFFFDz"},  // cut short before ASCII
      {"\xc0\xaf", u"\uFFFD\uFFFD"},    // overlong "/"
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x80\x80\xaf", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xed\xa0", u"\uFFFD\uFFFD"},
      // A pair written as two surrogates (CESU-8) gives the pair back.
      {"\xed\xa0\x80\xed\xb0\x80", u"\U00010000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hex(row.bytes));
    EXPECT_EQ(hex(utf16FromWtf8(row.bytes)), hex(row.utf16));
  }
}

TEST(ConsoleChunk, TakesUpToTheLimitAndNeverPartsAPair) {
  const std::u16string pairAtEdge = u"abc\U0001F600de";  // pair at 3 and 4
  struct Row {
    std::u16string text;
    std::size_t limit;
    std::size_t chunk;
  };
  const Row rows[] = {
      {u"", 4, 0},
      {u"abc", 4, 3},
      {u"abcd", 4, 4},
      {u"abcde", 4, 4},
      {pairAtEdge, 4, 3},  // the lead would be last
      {pairAtEdge, 5, 5},  // the pair fits
      {pairAtEdge, 3, 3},
      {u"\U0001F600", 1, 2},     // a pair is never parted
      {u"\xD800\xD800z", 2, 2},  // unpaired leads are single units
      {u"a\xDC00\xDC00", 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hex(row.text) + "limit " + std::to_string(row.limit));
    EXPECT_EQ(consoleChunk(row.text, row.limit), row.chunk);
  }
}

}  // namespace
}  // namespace zobal::text
