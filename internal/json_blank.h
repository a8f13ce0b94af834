// The four characters JSON allows between its tokens (RFC 8259).
#pragma once

#include <string_view>

namespace zorv {

inline constexpr std::string_view kJsonBlanks = " \t\n\r";

constexpr bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool AllJsonBlank(std::string_view text) { return text.find_first_not_of(kJsonBlanks) == text.npos; }

}  // namespace zorv
