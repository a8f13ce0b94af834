// Where a compressed answer's body goes when it is not kept whole: the last
// stage of the body's way, chosen when the head ends. It alone knows what
// the body holds: the transfer knows no JSON.
//
// The transfer thread hands a consumer the raw bytes as they arrive and
// never waits for it: the consumer queues them and works on a thread of its
// own. When it holds as much as it may queue it says Full, the transfer
// thread pauses that one transfer (every other goes on) and the consumer
// wakes it once it has room again. What it keeps is charged to the body's
// share of the memory for answers, and what it finds (a limit passed, a
// broken stream, a value that has ended) it tells through flags that the
// transfer thread reads.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "internal/inflate.h"

namespace zorv {

class BodyCharge;

// Wakes the transfer thread's wait from any thread, for as long as the
// transfer thread runs; a no-op afterwards.
class TransferWaker {
 public:
  explicit TransferWaker(CURLM* multi) : multi_(multi) {}
  virtual ~TransferWaker() = default;
  virtual void Wake();
  void Forget();

 private:
  std::mutex mutex_;
  CURLM* multi_;  // guarded by mutex_; null once the thread ended
};

class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;

  // The head of a successful compressed answer ended: its body comes next.
  // length is its Content-Length, or -1. Called once, before any Write.
  virtual void Begin(Inflater::Wrapper wrapper, long long length, std::shared_ptr<BodyCharge> charge,
                     std::shared_ptr<TransferWaker> waker) = 0;
  // The next raw bytes of the body; must not block.
  virtual void Write(std::string_view raw) = 0;

  // Whether it holds as much as it may queue: no more is written until it
  // has woken the transfer thread.
  virtual bool Full() const = 0;
  // Why it refuses the rest for its size (a static text), or null.
  virtual const char* Refusal() const = 0;
  // Its stream broke: nothing more is worth reading.
  virtual bool Broken() const = 0;
  // What it has read holds a whole first value, and only blanks after it.
  virtual bool Ended() const = 0;

  // The same of a body that the transfer keeps whole (one not handed over:
  // not compressed, or not a success), as far as it has come. Called on the
  // transfer thread.
  virtual bool EndsAValue(std::string_view body) const = 0;
};

}  // namespace zorv
