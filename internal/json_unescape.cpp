/*
 * Copies the stretches between backslashes whole and turns each escape into its character, in one
 * pass. Text is appended as the walk goes, so after a failure the output keeps what came before
 * the broken escape.
 */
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
char Plain(char c) {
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

}  // namespace

bool Unescape(std::string_view raw, std::string* out, bool scrub) {
  size_t pos = 0;
  for (;;) {
    const void* found = std::memchr(raw.data() + pos, '\\', raw.size() - pos);
    size_t slash = found ? static_cast<const char*>(found) - raw.data() : raw.size();
    if (out) {
      std::string_view run = raw.substr(pos, slash - pos);
      if (scrub) {
        // A backslash byte is never part of a longer UTF-8 sequence, so cutting the runs there
        // splits no character.
        AppendScrubbed(*out, run);
      } else {
        out->append(run);
      }
    }
    if (!found) return true;
    if (slash + 1 >= raw.size()) return false;
    char c = raw[slash + 1];
    pos = slash + 2;
    if (c != 'u') {
      char plain = Plain(c);
      // 0 can mean none because JSON has no short escape for NUL.
      if (!plain) return false;
      if (out) *out += plain;
      continue;
    }
    int cp = Hex4(raw, pos);
    if (cp < 0) return false;
    pos += 4;
    uint32_t code = static_cast<uint32_t>(cp);
    // The second escape is only peeked at: unless it is a low half, pos stays before it and the
    // next turn reads it.
    int low = IsHigh(cp) && pos + 6 <= raw.size() && raw[pos] == '\\' && raw[pos + 1] == 'u' ? Hex4(raw, pos + 2) : -1;
    if (IsLow(low)) {
      pos += 6;
      // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((static_cast<uint32_t>(cp) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    } else if (IsHigh(cp) || IsLow(cp)) {
      code = 0xFFFD;
    }
    if (out) AppendCodePoint(*out, code);
  }
}

}  // namespace zorv
