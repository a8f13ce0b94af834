// The buffers every listing needs, kept from one listing to the next.
//
// An answer's body and the decoder's buffers run to tens of MB. Allocated
// afresh for every listing, their pages would be faulted in and zeroed by
// the kernel every time, which costs more than the decoding. So the last
// body buffer is kept here for the next answer (its pages stay touched), as
// the decode thread keeps its parser; both are given back once no listing
// has run for some seconds (decode_thread.cpp), so an idle mount stays small.
#pragma once

#include <algorithm>
#include <string>

#include "internal/limits.h"

namespace zorv {

// Room the decoder may read past a body's end (simdjson's padding, checked in
// json_decode.cpp): bodies are allocated with it, so they are never copied.
inline constexpr size_t kBodyPadding = 64;

// What a body buffer holding capacity grows to for want bytes: it doubles,
// up to the largest body, with room for the decoder's padding.
inline size_t GrownBodyCapacity(size_t want, size_t capacity) {
  return std::min(std::max(want, 2 * capacity), kLimits.body) + kBodyPadding;
}

// An empty body buffer: the kept one, with its capacity, or a new one.
std::string TakeBodyBuffer();

// Keeps body's buffer for the next answer, unless one is kept already or it
// is larger than kLimits.keptBody.
void GiveBackBodyBuffer(std::string body);

// Frees the kept buffer.
void ReleaseBodyBuffer();

}  // namespace zorv
