// Where a body that arrives in pieces may be cut for simdjson's first stage.
//
// The first stage wants a window that begins and ends outside any string.
// TokenSource reads every byte once, 64 at a time, as the first stage reads
// them: a quote that an odd run of backslashes precedes is escaped, the
// others open or close a string. It carries from block to block whether a
// string is open and whether the next byte is escaped, so it needs no byte
// twice, and it keeps where the last blocks with bytes outside strings
// begin and what was open there. From those it finds where the last bracket
// outside strings ends: a window
// cut there ends outside any string and after a whole token, so what
// follows it is at most the beginning of the next one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv {

class TokenSource {
 public:
  // Reads the bytes of text past those it read already. text is what it
  // read before, less what Drop took from its front, and more at its end.
  void Read(std::string_view text);

  // Just past the last bracket outside strings in what it has read: in the
  // last kKept blocks with bytes outside strings, or else the one found
  // before; 0 for none.
  size_t End() const { return end_; }

  // The text's first n bytes are gone. n is where a token begins: outside
  // any string, and not after a backslash.
  void Drop(size_t n);

  // A new text begins.
  void Reset() { *this = TokenSource(); }

  // What a block of 64 bytes leaves to the next.
  struct State {
    uint64_t inString = 0;  // all ones where a string is open at the block's end
    uint64_t escaped = 0;   // 1 where the block's last byte escapes the next
  };
  // Where a block begins, counted from the text's first byte ever (Drop
  // does not move it), and the state before it.
  struct Start {
    size_t at = 0;
    State state;
  };
  // How many blocks with bytes outside strings have their starts kept: in
  // a Jira answer a bracket is rarely further back than one or two.
  static constexpr size_t kKept = 16;

 private:
  State state_;                        // after the whole blocks read
  size_t read_ = 0;                    // the bytes read as whole blocks
  size_t dropped_ = 0;                 // the bytes Drop took, ever
  size_t blocks_ = 0;                  // starts kept, ever
  std::array<Start, kKept> starts_{};  // of the last such blocks, by their count modulo kKept
  size_t end_ = 0;
};

}  // namespace zorv
