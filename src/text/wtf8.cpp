#include "text/wtf8.hpp"

namespace zobal::text {

namespace {

bool isLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }

bool isTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void appendCodePoint(std::string& text, char32_t point) {
  const auto byte = [&](unsigned value) {
    text += static_cast<char>(static_cast<unsigned char>(value));
  };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

void appendUtf16(std::u16string& text, char32_t point) {
  if (point < 0x10000) {
    text += static_cast<char16_t>(point);
  } else {
    point -= 0x10000;
    text += static_cast<char16_t>(0xD800 + (point >> 10));
    text += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
  }
}

}  // namespace

std::string wtf8FromUtf16(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (isLeadSurrogate(text[i]) && i + 1 < text.size() &&
        isTrailSurrogate(text[i + 1])) {
      point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendCodePoint(result, point);
  }
  return result;
}

std::u16string utf16FromWtf8(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length of the sequence `lead` starts, and the range its second
    // byte must be in: what rules out overlong forms and points past
    // U+10FFFF. Unlike UTF-8, ED takes A0 to BF too (the surrogates).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length != 0 && i + length <= text.size();
    if (valid && length > 1) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      valid = second >= low && second <= high;
      for (std::size_t k = 2; valid && k < length; ++k) {
        valid = isContinuation(static_cast<unsigned char>(text[i + k]));
      }
    }
    if (!valid) {
      result += u'\uFFFD';
      ++i;
      continue;
    }
    char32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    appendUtf16(result, point);
    i += length;
  }
  return result;
}

std::size_t consoleChunk(std::u16string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  if (limit == 0) return 0;
  if (isLeadSurrogate(text[limit - 1]) && isTrailSurrogate(text[limit])) {
    return limit == 1 ? 2 : limit - 1;
  }
  return limit;
}

}  // namespace zobal::text
