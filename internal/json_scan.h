// Finds the first JSON value of a text and checks its syntax the way a
// streaming decoder reports it: "EOF" for no value at all, "unexpected EOF"
// for a value cut short, "invalid character 'x' <where>" for bad syntax.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {

struct ScanResult {
  bool complete = false;  // a whole first value was found
  size_t end = 0;         // just past it
  std::string error;      // when not complete
  size_t errorOffset = 0; // where the error was seen
};

ScanResult ScanFirstValue(std::string_view text);

// A byte as the syntax errors quote it: 'x', '\n', '\x01'.
std::string QuoteChar(unsigned char c);

}  // namespace zorv
