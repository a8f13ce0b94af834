// The text that a JSON string's bytes stand for, for both decoders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {

// Checks the escapes of raw, a string's bytes between its quotes, and
// appends the text it stands for to out unless out is null; false where an
// escape is broken. An escaped surrogate that is not half of a pair stands
// for U+FFFD, and what follows it is read on its own, as Go's encoding/json
// reads it. scrub replaces the bytes that are not UTF-8 by U+FFFD; without
// it they are taken as they are, checked already.
bool Unescape(std::string_view raw, std::string* out, bool scrub = false);

// The same without a string to grow: the text raw stands for, written at
// to, which has raw.size() bytes of room (no text is longer than its
// escaped form); its size, or npos where an escape is broken.
inline constexpr size_t kBrokenEscape = std::string_view::npos;
size_t UnescapeInto(std::string_view raw, char* to);
// Whether every escape of raw is sound, as Unescape checks them: for a
// string that is checked and passed.
bool EscapesAreSound(std::string_view raw);

}  // namespace zorv
