// Where a body that arrives in pieces may be cut for simdjson's first stage.
//
// The first stage wants a window that begins and ends outside any string.
// TokenSource reads every byte once, 64 at a time, as the first stage reads
// them: a quote that an odd run of backslashes precedes is escaped, the
// others open or close a string, and a bracket outside strings is
// structural. It carries from block to block whether a string is open and
// whether the next byte is escaped, so it needs no byte twice, and it
// answers where the last bracket outside strings ends and how many are
// open there. A window cut there ends outside any string and after a whole
// token, so what follows it is at most the beginning of the next one; and
// where no bracket is open, the value may have ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv {

class TokenSource {
 public:
  // Reads the bytes of text past those it read already. text is what it
  // read before, less what Drop took from its front, and more at its end.
  void Read(std::string_view text);

  // Just past the last bracket outside strings in what it has read; 0 for
  // none.
  size_t End() const { return tailEnd_ ? tailEnd_ : end_; }

  // The brackets open at End(): opened less closed, since the text began
  // (Drop keeps the count). The value may have ended where it is 0.
  int Depth() const;

  // The text's first n bytes are gone. n is where a token begins, outside
  // any string, at most End().
  void Drop(size_t n);

  // A new text begins.
  void Reset() { *this = TokenSource(); }

  // What a block of 64 bytes leaves to the next.
  struct State {
    uint64_t inString = 0;  // all ones where a string is open at the block's end
    uint64_t escaped = 0;   // 1 where the block's last byte escapes the next
  };
  // Outside strings, one bit per byte: the brackets that open and close.
  struct Block {
    uint64_t open = 0, close = 0;
  };

 private:
  State state_;
  size_t read_ = 0;     // the bytes read as whole blocks
  size_t end_ = 0;      // End() of the whole blocks
  int depth_ = 0;       // Depth() after the whole blocks
  Block tail_;          // the bytes after them
  size_t tailEnd_ = 0;  // End() of those, where they hold a bracket
};

}  // namespace zorv
