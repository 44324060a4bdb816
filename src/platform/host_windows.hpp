#pragma once

#include <string>
#include <string_view>

namespace zobal::platform {

// zobal holds text as UTF-8 and speaks UTF-16 to Windows at each call.

/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

/// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

}  // namespace zobal::platform
