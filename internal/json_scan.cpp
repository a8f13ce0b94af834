/*
 * Checks the syntax of the first JSON value in a text and returns the offset just past it, or the
 * first error and where it was met. One loop alternates between expecting a value and handling
 * what follows one, with a stack of open brackets in place of recursion, so deep nesting costs
 * heap and not call stack. The helpers advance a shared position and report failure through a
 * shared flag, which callers test before reading on.
 */
#include "internal/json_scan.h"

#include <vector>

#include "internal/json_blank.h"
#include "internal/utf8.h"
#include "util.h"

namespace zorv {
namespace {

bool IsHex(char c) { return HexDigit(c) >= 0; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  ScanResult Run() {
    SkipSpace();
    // Blank or empty text gives "EOF"; once a value has begun, running out goes through AtEnd and
    // gives "unexpected EOF".
    if (pos_ == s_.size()) return Fail("EOF");
    bool wantValue = true;
    for (;;) {
      // Key, String, Number and Literal return nothing, so their failures surface here, before
      // another byte is read.
      if (failed_) return std::unexpected(error_);
      if (wantValue) {
        SkipSpace();
        if (AtEnd()) return std::unexpected(error_);
        char c = s_[pos_];
        if (c == '{' || c == '[') {
          stack_.push_back(c);
          ++pos_;
          SkipSpace();
          if (AtEnd()) return std::unexpected(error_);
          if (s_[pos_] == (c == '{' ? '}' : ']')) {
            ++pos_;
            stack_.pop_back();
            wantValue = false;
          } else if (c == '{') {
            // wantValue stays true, so the next round reads the value after the colon.
            Key();
          }
          continue;
        }
        if (c == '"') {
          String("in string literal");
        } else if (c == '-' || IsDigit(c)) {
          Number();
        } else if (c == 't') {
          Literal("true");
        } else if (c == 'f') {
          Literal("false");
        } else if (c == 'n') {
          Literal("null");
        } else {
          Invalid("looking for beginning of value");
        }
        wantValue = false;
        continue;
      }
      // Tested before blanks are skipped, so the offset excludes whatever follows the value: "{}
      // x" gives 2.
      if (stack_.empty()) {
        return pos_;
      }
      SkipSpace();
      if (AtEnd()) return std::unexpected(error_);
      char c = s_[pos_];
      bool object = stack_.back() == '{';
      if (c == ',') {
        ++pos_;
        if (object) {
          SkipSpace();
          if (!AtEnd()) Key();
        }
        // A closing bracket is not accepted in this state, so "[1,]" fails at the ']' as no
        // beginning of a value.
        wantValue = true;
      } else if (c == (object ? '}' : ']')) {
        ++pos_;
        stack_.pop_back();
      } else {
        Invalid(object ? "after object key:value pair" : "after array element");
      }
    }
  }

 private:
  // Records the first error here; the scan unwinds once it is set.
  void Stop(std::string text) {
    failed_ = true;
    error_ = {std::move(text), pos_};
  }
  ScanResult Fail(std::string text) {
    Stop(std::move(text));
    return std::unexpected(error_);
  }
  // Reads the byte at pos_, so callers must know that pos_ is inside the text.
  void Invalid(std::string_view where) {
    Stop("invalid character " + QuoteChar(static_cast<unsigned char>(s_[pos_])) + " " + std::string(where));
  }
  // Not a plain query: at the end it records "unexpected EOF". An earlier failure also answers
  // true and keeps its own text and offset.
  bool AtEnd() {
    if (failed_) return true;
    if (pos_ < s_.size()) return false;
    Stop("unexpected EOF");
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && IsJsonBlank(s_[pos_])) ++pos_;
  }

  // An object key and its colon; the value follows.
  void Key() {
    if (s_[pos_] != '"') return Invalid("looking for beginning of object key string");
    String("in string literal");
    if (failed_) return;
    SkipSpace();
    if (AtEnd()) return;
    if (s_[pos_] != ':') return Invalid("after object key");
    ++pos_;
  }

  void String(std::string_view where) {
    ++pos_;
    for (;;) {
      if (AtEnd()) return;
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and fail
      // here. They pass unchecked, so malformed UTF-8 is no syntax error.
      if (c < 0x20) return Invalid(where);
      if (c != '\\') {
        ++pos_;
        continue;
      }
      ++pos_;
      if (AtEnd()) return;
      char e = s_[pos_];
      if (e == 'u') {
        ++pos_;
        for (int k = 0; k < 4; ++k) {
          if (AtEnd()) return;
          if (!IsHex(s_[pos_])) return Invalid("in \\u hexadecimal character escape");
          ++pos_;
        }
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++pos_;
      } else {
        return Invalid("in string escape code");
      }
    }
  }

  // Demands at least one digit: "1." is cut short, "1.x" is invalid.
  void Digits(std::string_view where) {
    if (AtEnd()) return;
    if (!IsDigit(s_[pos_])) return Invalid(where);
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
  }

  // A number at the very end of the text is complete: nothing can follow.
  void Number() {
    if (s_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return;
      if (!IsDigit(s_[pos_])) return Invalid("in numeric literal");
    }
    // A leading zero ends the integer part, so "[01]" fails at the '1' with "after array element",
    // while a bare "01" is the value 0, ending at 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      Digits("after decimal point in numeric literal");
      if (failed_) return;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      Digits("in exponent of numeric literal");
    }
  }

  // The caller has matched the first letter. "trux" fails at the 'x', expecting 'e'.
  void Literal(std::string_view word) {
    ++pos_;
    for (size_t k = 1; k < word.size(); ++k) {
      if (AtEnd()) return;
      if (s_[pos_] != word[k]) {
        return Invalid("in literal " + std::string(word) + " (expecting " +
                       QuoteChar(static_cast<unsigned char>(word[k])) + ")");
      }
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  // The open '{' and '[', innermost last; the top decides which closer fits and whether a comma
  // must be followed by a key.
  std::vector<char> stack_;
  bool failed_ = false;
  SyntaxError error_;
};

}  // namespace

std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7f) {
    out += "\\x";
    AppendHex(out, c);
  } else if (c < 0x80) {
    // C1 controls and the soft hyphen have no visible form, so they are escaped.
    out += static_cast<char>(c);
  } else if (c < 0xa0 || c == 0xad) {
    out += "\\u00";
    AppendHex(out, c);
  } else {
    // The byte read as a code point, written in UTF-8.
    AppendCodePoint(out, c);
  }
  out += "'";
  return out;
}

ScanResult ScanFirstValue(std::string_view text) { return Scanner(text).Run(); }

}  // namespace zorv
