// simdjson's first stage on its own: where every token of a text begins.
//
// The walk (json_decode.cpp) reads the tokens in order and needs neither
// simdjson's tape nor its DOM, so it drives the first stage itself; this is
// the one place that uses simdjson's internal interface for it. The index
// is kept from one text to the next, so its pages are faulted in once (see
// body_pool.h). One user at a time.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zorv {

// The deepest nesting the index, and the walk that reads it, take; deeper
// texts go to the exact decoder.
inline constexpr int kMaxDepth = 1024;

class TokenIndex {
 public:
  // Indexes text, which has simdjson's padding after it; answers the first
  // stage's error, if any. Past the last token stand two sentinels, each
  // the text's size, so that a reader needs no bounds checks.
  simdjson::error_code Index(std::string_view text);
  // The offsets of the tokens, in order, then the sentinels.
  const uint32_t* Tokens() const;
  size_t Count() const;
  // Frees the index; the next Index makes it anew.
  void Release();

 private:
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage_;
  size_t capacity_ = 0;
};

// The bytes that the first stage has indexed in this process so far, by
// every decoding: a measure of how often a body is read, not of time.
size_t BytesIndexed();

}  // namespace zorv
