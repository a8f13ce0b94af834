// Small helpers shared by the whole program: ASCII text, the environment,
// and the lines it prints.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace zorv {

inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of hex digit c, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at text[i], or -1 where there are not four.
inline int Hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int d = HexDigit(text[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Appends byte c as two lower-case hex digits.
void AppendHex(std::string& out, unsigned char c);

// ASCII only, whatever the locale says.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// s without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// The value of an environment variable; empty when it is unset.
std::string EnvOrEmpty(const char* name);

// Whether text holds a C0 control, DEL or a C1 control (U+0080 to U+009F
// in UTF-8): what EscapeControls writes as escapes.
bool HasControls(std::string_view text);

// text with C0 controls, DEL and the C1 controls (U+0080 to U+009F in
// UTF-8) written as escapes (\n, \t, \r, \xNN, \u0080), so that text from a
// server or the environment stays on one line and cannot steer a terminal.
std::string EscapeControls(std::string_view text);

// text in double quotes for a message: quotes and backslashes escaped, and
// controls as in EscapeControls.
std::string Quote(std::string_view text);

// text as a JSON string, quotes included: quotes, backslashes and control
// characters escaped, every other byte as it is.
std::string JsonString(std::string_view text);

// text cut to at most limit bytes, at a character boundary, and marked as
// cut; text as it is when it is no longer.
std::string Cut(std::string_view text, size_t limit);

// The most bytes of a server's own text (a message, a status reason, an
// issue key, a redirect URL) quoted in one line.
inline constexpr size_t kQuotedTextLimit = 300;
// The most bytes of a URL of our own requests shown in one line: a search's
// URL holds only the root, the path and the query, but a page of Cloud's
// search holds the token the server handed out too.
inline constexpr size_t kShownUrlLimit = 1024;

// A size as messages show it: "128 MiB", "64 KiB".
inline std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

// Makes an object that lives as long as the process and is never destroyed:
// the threads it owns may still run when the process exits.
template <typename T, typename... Args>
T& Immortal(Args&&... args) {
  return *new T(std::forward<Args>(args)...);
}

// Writes line and a newline in one write and flushes, so that the lines of
// concurrent writers do not mix.
void WriteLine(std::FILE* out, std::string_view line);

}  // namespace zorv
