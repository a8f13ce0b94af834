// Small text helpers for the lines the program prints.
#pragma once

#include <string>
#include <string_view>

namespace zorv {

// text with C0 controls, DEL and the C1 controls (U+0080 to U+009F in
// UTF-8) written as escapes (\n, \t, \r, \xNN, \u0080), so that text from a
// server or the environment stays on one line and cannot steer a terminal.
std::string EscapeControls(std::string_view text);

// text cut to at most limit bytes, at a character boundary, and marked as
// cut; text as it is when it is no longer.
std::string Cut(std::string_view text, size_t limit);

// The most bytes of a server's own text (a message, a status reason, an
// issue key, a redirect URL) quoted in one line.
inline constexpr size_t kQuotedTextLimit = 300;

}  // namespace zorv
