#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zobal::text {

// Windows names are sequences of UTF-16 code units that need not be valid
// UTF-16: NTFS takes an unpaired surrogate in a file name, and the
// environment and the command line hold whatever a program put there.
// zobal holds such text in WTF-8, as Go does: UTF-8, except that an
// unpaired surrogate is written as the three bytes UTF-8's scheme gives its
// code point (U+D800 as ED A0 80). Valid UTF-16 gives plain UTF-8, and any
// UTF-16 comes back unchanged from the round trip.

/// UTF-16 to WTF-8: each pair as its code point, each unpaired surrogate
/// by itself.
std::string wtf8FromUtf16(std::u16string_view text);

/// WTF-8 (and so UTF-8) to UTF-16: a surrogate's three bytes give that
/// code unit back; any other byte that starts no valid sequence becomes
/// U+FFFD, one for each such byte.
std::u16string utf16FromWtf8(std::string_view text);

/// How many code units of `text` to hand to one console write of at most
/// `limit` units: all of them if they fit, else `limit`, one less where
/// that would part a surrogate pair (both units of a pair at a limit of 1).
std::size_t consoleChunk(std::u16string_view text, std::size_t limit);

}  // namespace zobal::text
