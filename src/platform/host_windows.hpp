#pragma once

#include <string>
#include <string_view>

namespace zobal::platform {

// zobal holds text as UTF-8 and speaks UTF-16 to Windows at each call. A
// name holding an unpaired surrogate stays exact: WTF-8 inside (see
// text/wtf8.hpp), the same code units again at the next call.

/// UTF-16 to WTF-8.
std::string utf8FromWide(std::wstring_view text);

/// WTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

/// `path` as a file call takes it: as given, unless its full form reaches
/// MAX_PATH, which only the extended-length form of the full path passes
/// (see windowsQueryPath), as Go does for its own file calls.
std::wstring fileCallPath(const std::wstring& path);

/// What the system says of `error`, for `call` (a call or the program it
/// was about), as windowsErrorText lays it out.
std::string errorText(const std::string& call, unsigned long error);

/// Breaks into the host's write to a standard stream under way, from
/// another thread (the console's Ctrl+C handler, the bound of the ending's
/// writes): it fails as interrupted. Returns at once when none is.
void breakConsoleWrite();

/// The value of an environment variable of this process; empty when unset.
std::string environmentVariable(const wchar_t* name);

}  // namespace zobal::platform
