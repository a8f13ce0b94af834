// UTF-8 repair for response bodies.
#pragma once

#include <string>
#include <string_view>

namespace zorv {

// text with every byte that does not start a valid UTF-8 sequence (and every
// truncated, overlong or surrogate sequence, byte by byte) replaced by U+FFFD.
std::string ScrubUtf8(std::string_view text);

}  // namespace zorv
