// Finds the first JSON value of a text and checks its syntax the way a
// streaming decoder reports it: "EOF" for no value at all, "unexpected EOF"
// for a value cut short, "invalid character 'x' <where>" for bad syntax.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zorv {

// A syntax error, or a value cut short, and where it was seen.
struct SyntaxError {
  std::string Text;
  size_t Offset = 0;
};

// Where a whole first value ends (just past it), or why there is none.
using ScanResult = std::expected<size_t, SyntaxError>;

ScanResult ScanFirstValue(std::string_view text);

// A byte as the syntax errors quote it: 'x', '\n', '\x01'.
std::string QuoteChar(unsigned char c);

}  // namespace zorv
