#include "internal/json_unescape.h"

#include <cstdint>
#include <cstring>

#include "internal/utf8.h"
#include "util.h"

namespace zorv {
namespace {

bool IsHigh(int cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLow(int cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// The escape letter's character, for all but 'u'; 0 for none.
[[gnu::always_inline]] inline char Plain(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Where the next backslash at or after pos is, or raw's size.
[[gnu::always_inline]] inline size_t NextBackslash(std::string_view raw, size_t pos) {
  // Escapes often follow each other ("\r\n"): no search for those.
  if (pos < raw.size() && raw[pos] == '\\') return pos;
  const void* found = std::memchr(raw.data() + pos, '\\', raw.size() - pos);
  return found ? static_cast<const char*>(found) - raw.data() : raw.size();
}

// Reads raw once: run(text) for each run between escapes, and
// point(code) or plain(c) for each escape; false where one is broken.
template <typename Run, typename Plain_, typename Point>
bool Walk(std::string_view raw, Run run, Plain_ plain, Point point) {
  size_t pos = 0;
  for (;;) {
    size_t slash = NextBackslash(raw, pos);
    if (slash > pos) run(raw.substr(pos, slash - pos));
    if (slash == raw.size()) return true;
    if (slash + 1 >= raw.size()) return false;
    char c = raw[slash + 1];
    pos = slash + 2;
    if (c != 'u') {
      char p = Plain(c);
      if (!p) return false;
      plain(p);
      continue;
    }
    int cp = Hex4(raw, pos);
    if (cp < 0) return false;
    pos += 4;
    uint32_t code = static_cast<uint32_t>(cp);
    int low = IsHigh(cp) && pos + 6 <= raw.size() && raw[pos] == '\\' && raw[pos + 1] == 'u' ? Hex4(raw, pos + 2) : -1;
    if (IsLow(low)) {
      pos += 6;
      code = 0x10000 + ((static_cast<uint32_t>(cp) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    } else if (IsHigh(cp) || IsLow(cp)) {
      code = 0xFFFD;
    }
    point(code);
  }
}

}  // namespace

bool Unescape(std::string_view raw, std::string* out, bool scrub) {
  if (!out) return EscapesAreSound(raw);
  return Walk(
      raw,
      [&](std::string_view run) {
        if (scrub) {
          AppendScrubbed(*out, run);
        } else {
          out->append(run);
        }
      },
      [&](char c) { *out += c; }, [&](uint32_t code) { AppendCodePoint(*out, code); });
}

bool EscapesAreSound(std::string_view raw) {
  // Only the letters and the digits: a lone surrogate stands for U+FFFD,
  // which breaks nothing, and a pair is two escapes that are each sound.
  for (size_t slash = NextBackslash(raw, 0); slash < raw.size(); slash = NextBackslash(raw, slash)) {
    if (slash + 1 >= raw.size()) return false;
    char c = raw[slash + 1];
    if (c == 'u') {
      if (Hex4(raw, slash + 2) < 0) return false;
      slash += 6;
    } else {
      if (!Plain(c)) return false;
      slash += 2;
    }
  }
  return true;
}

size_t UnescapeInto(std::string_view raw, char* to) {
  char* const begin = to;
  bool ok = Walk(
      raw,
      [&](std::string_view run) {
        std::memcpy(to, run.data(), run.size());
        to += run.size();
      },
      [&](char c) { *to++ = c; },
      [&](uint32_t code) { to += WriteCodePoint(code, to); });
  return ok ? static_cast<size_t>(to - begin) : kBrokenEscape;
}

}  // namespace zorv
