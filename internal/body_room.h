// An answer's share of the memory for answers, and the one rule by which
// every consumer of a body grows what it holds: a body buffer doubles, with
// room for the decoder's padding, what it then holds is charged before it
// is taken, and nothing passes kLimits.body.
//
// A BodyRoom belongs to one consumer and is used by one thread at a time;
// its refusal alone may be read from another (the transfer thread asks it
// while the decode thread works).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "internal/limits.h"

namespace zorv {

// A body's share of kLimits.bodies; given back when the last holder drops it.
class BodyCharge {
 public:
  BodyCharge() = default;
  ~BodyCharge();
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;
  // Grows the share to at least bytes; false when the process has no more.
  bool Cover(size_t bytes);

 private:
  size_t bytes_ = 0;
};

class BodyRoom {
 public:
  BodyRoom() : charge_(std::make_shared<BodyCharge>()) {}

  // Whether bytes of one answer are within kLimits.body; refuses it if not.
  bool Within(size_t bytes);
  // Charges what the consumer holds in all; refuses it when the process
  // has no more.
  bool Cover(size_t held);
  // Makes room in buffer for want bytes, where the consumer holds beside
  // bytes besides the buffer.
  bool Grow(std::string& buffer, size_t want, size_t beside);
  // Refuses the answer for why (a static text); the first refusal stays.
  void Refuse(const char* why);

  // Why the answer was refused, or null.
  const char* Refusal() const { return refusal_; }
  // The share, for whoever keeps the body after its consumer.
  const std::shared_ptr<BodyCharge>& Charge() const { return charge_; }
  // The most it charged at once.
  size_t MostHeld() const { return mostHeld_; }

 private:
  std::shared_ptr<BodyCharge> charge_;
  std::atomic<const char*> refusal_{nullptr};
  size_t mostHeld_ = 0;
};

}  // namespace zorv
