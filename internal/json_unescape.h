// The text that a JSON string's bytes stand for, for both decoders.
#pragma once

#include <string>
#include <string_view>

namespace zorv {

// How an escaped surrogate that is not half of a pair is read: the fast
// path refuses it and leaves the body to the exact decoder, which writes
// U+FFFD for it, as Go's encoding/json does.
enum class LoneSurrogate { kRefuse, kReplace };

// Checks the escapes of raw, a string's bytes between its quotes, and
// appends the text it stands for to out unless out is null. False where an
// escape is broken, or a lone surrogate refused. scrub replaces the bytes
// that are not UTF-8 by U+FFFD; without it they are taken as they are,
// checked already.
bool Unescape(std::string_view raw, std::string* out, LoneSurrogate lone, bool scrub = false);

}  // namespace zorv
