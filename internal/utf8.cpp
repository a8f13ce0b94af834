#include "internal/utf8.h"

namespace zorv {
namespace {

bool In(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the valid sequence at s[i], or 0 when s[i] starts none.
size_t ValidLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  if (In(c, 0xC2, 0xDF)) return In(at(1), 0x80, 0xBF) ? 2 : 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;  // no surrogates
  if (In(c, 0xE0, 0xEF)) return In(at(1), lo, hi) && In(at(2), 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  if (In(c, 0xF0, 0xF4)) return In(at(1), lo, hi) && In(at(2), 0x80, 0xBF) && In(at(3), 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace

void AppendScrubbed(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = ValidLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

std::string ScrubUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 64);
  AppendScrubbed(out, text);
  return out;
}

size_t WriteCodePoint(uint32_t cp, char* to) {
  auto byte = [](uint32_t b) { return static_cast<char>(b); };
  if (cp < 0x80) {
    to[0] = byte(cp);
    return 1;
  }
  if (cp < 0x800) {
    to[0] = byte(0xC0 | (cp >> 6));
    to[1] = byte(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    to[0] = byte(0xE0 | (cp >> 12));
    to[1] = byte(0x80 | ((cp >> 6) & 0x3F));
    to[2] = byte(0x80 | (cp & 0x3F));
    return 3;
  }
  to[0] = byte(0xF0 | (cp >> 18));
  to[1] = byte(0x80 | ((cp >> 12) & 0x3F));
  to[2] = byte(0x80 | ((cp >> 6) & 0x3F));
  to[3] = byte(0x80 | (cp & 0x3F));
  return 4;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
  char utf8[4];
  out.append(utf8, WriteCodePoint(cp, utf8));
}

}  // namespace zorv
