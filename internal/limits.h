// Every bound on what a server's answer may make zorvfs hold, written once:
// the budgets, the checks and the figures in their messages all come from
// kLimits.
//
// The promise: whatever a server sends, the process stays below 1 GiB.
// What an answer can make grow, and what bounds it:
//
//   bodies      Every answer of the listings running at once, from its
//               transfer until its decoding has ended, is charged to this one
//               budget: compressed and inflated bytes, a consumer's queue and
//               window, and the records that the pages of one listing keep.
//               One answer alone may take `body` of it.
//   decoder     The decode thread indexes at most `fastPath` bytes at once
//               with simdjson; a larger body goes to the exact decoder, which
//               keeps no index. The index (up to four times the bytes it
//               covers, for an array of a million small numbers) and the
//               parser's buffers take at most `decoderFactor` times that, and
//               one decoding runs at a time.
//   keptBody    The body buffer kept for the next listing while none holds
//               it; a listing that takes it is charged for it.
//   process     The program itself: code, libraries, thread stacks and what
//               the allocator keeps of its own (about 13 MB when idle).
//   tree        The records the tree holds for paths, from every listing so
//               far. A listing that would take them past it lets go of the
//               records of issues it did not show, those listed longest ago
//               first; one listing's records (at most `body`) always fit.
//
// A listing's records stay charged to `bodies` until the tree holds them
// and has freed what they replaced or pushed out, so records on their way
// into the tree, and those on their way out, are counted too.
//
// 320 MiB + 12 × 16 MiB + 64 MiB + 64 MiB + 128 MiB = 768 MiB. That sum must
// stay within three quarters of the promise: the rest is the allocator's
// room for what it keeps of blocks freed and not yet given back. Left out:
// the answers' heads (`head` each, one per request in flight) and the bytes
// of descriptions held open, which the user's own opens hold.
#pragma once

#include <cstddef>
#include <string>

#include "util.h"

namespace zorv {

struct Limits {
  size_t promise;        // the most the process takes, whatever the answers
  size_t body;           // one answer, once inflated
  size_t bodies;         // all answers in flight together
  size_t fastPath;       // the largest body indexed whole
  size_t decoderFactor;  // the decoder's buffers, per byte indexed
  size_t keptBody;       // the body buffer kept between listings
  size_t process;        // the program without answers
  size_t head;           // one answer's head
  size_t piece;          // what libcurl hands over at once
  size_t queue;          // raw bytes waiting for the decode thread, per answer
  size_t pageToken;      // the longest next page token followed
  size_t issues;         // the most issues a listing shows
  size_t tree;           // the records the tree holds

  // What an answer may hold beside its kept compressed copy, charged with
  // it: the bytes that did not fit in the copy wait apart until the decode
  // thread grows it, at most a queue and a piece, with as much to spare.
  constexpr size_t QueueBound() const { return 2 * queue + 2 * piece; }
};

inline constexpr size_t kMiB = size_t{1} << 20;

inline constexpr Limits kLimits{
    .promise = 1024 * kMiB,
    .body = 128 * kMiB,
    .bodies = 320 * kMiB,
    .fastPath = 16 * kMiB,
    .decoderFactor = 12,
    .keptBody = 64 * kMiB,
    .process = 64 * kMiB,
    .head = 256 << 10,
    .piece = 128 << 10,
    .queue = 256 << 10,
    .pageToken = 64 << 10,
    .issues = 1000,
    .tree = 128 * kMiB,
};

static_assert(kLimits.bodies + kLimits.decoderFactor * kLimits.fastPath + kLimits.keptBody + kLimits.process +
                      kLimits.tree <=
                  kLimits.promise * 3 / 4,
              "the bounds of an answer's way add up to more than the promise allows");
static_assert(kLimits.body <= kLimits.bodies, "one answer must fit in what all may take");
static_assert(kLimits.fastPath <= kLimits.body, "a body indexed whole is a body");
static_assert(kLimits.QueueBound() <= kLimits.body, "an answer's queue is part of its body");
static_assert(kLimits.body <= kLimits.tree, "the records of one listing must fit in the tree");

// Why an answer was refused for its size. The records that the pages of one
// listing keep are held to the same limits.
inline const std::string kTooLarge = "the answer was larger than " + SizeText(kLimits.body) + ", the most zorvfs reads";
inline const std::string kTooMany =
    "the answers of the listings running at once took more than " + SizeText(kLimits.bodies);

}  // namespace zorv
