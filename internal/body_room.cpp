/*
 * Counts what all answers hold in one process-wide atomic total; a growing buffer passes the
 * per-answer limit, then charges its new capacity, and only then reserves it.
 */
#include "internal/body_room.h"

#include <algorithm>

#include "internal/body_pool.h"

namespace zorv {
namespace {

std::atomic<size_t> bodiesCharged{0};

}  // namespace

BodyCharge::~BodyCharge() { bodiesCharged -= bytes_; }

bool BodyCharge::Cover(size_t bytes) {
  if (bytes <= bytes_) return true;
  size_t more = bytes - bytes_;
  // Adding before checking keeps two threads from both claiming the same last bytes; a refused
  // claim is taken back and bytes_ stays unchanged.
  size_t before = bodiesCharged.fetch_add(more);
  if (before + more > kLimits.bodies) {
    bodiesCharged -= more;
    return false;
  }
  bytes_ = bytes;
  return true;
}

void BodyRoom::Refuse(const char* why) {
  const char* none = nullptr;
  refusal_.compare_exchange_strong(none, why);
}

bool BodyRoom::Within(size_t bytes) {
  if (bytes <= kLimits.body) return true;
  Refuse(kTooLarge.c_str());
  return false;
}

bool BodyRoom::Cover(size_t held) {
  mostHeld_ = std::max(mostHeld_, held);
  if (charge_->Cover(held)) return true;
  Refuse(kTooMany.c_str());
  return false;
}

bool BodyRoom::Grow(std::string& buffer, size_t want, size_t beside) {
  if (!Within(want)) return false;
  if (want <= buffer.capacity()) return true;
  // For example, capacity 1000 and want 1001 give 2000 + 64 = 2064, if kLimits.body is at least
  // 2000.
  size_t grown = GrownBodyCapacity(want, buffer.capacity());
  if (!Cover(beside + grown)) return false;
  buffer.reserve(grown);
  return true;
}

}  // namespace zorv
