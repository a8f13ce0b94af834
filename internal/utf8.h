// UTF-8 repair for response bodies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

// text with every byte that does not start a valid UTF-8 sequence (and every
// truncated, overlong or surrogate sequence, byte by byte) replaced by U+FFFD.
std::string ScrubUtf8(std::string_view text);
// The same, appended to out.
void AppendScrubbed(std::string& out, std::string_view text);
// Appends code point cp (at most U+10FFFF, no surrogate) in UTF-8.
void AppendCodePoint(std::string& out, uint32_t cp);
// Writes it at to, which has room for four bytes; answers how many it wrote.
size_t WriteCodePoint(uint32_t cp, char* to);

}  // namespace zorv
