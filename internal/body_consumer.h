// Where an answer's body goes: the last stage of its way, chosen when the
// head ends. The transfer knows no JSON and keeps no body: it hands every
// body to a consumer, raw, as it arrives. A successful answer's goes to the
// exchange's own consumer where it has one (the search's decodes as it
// arrives); every other to a WholeBody, which keeps it whole
// (whole_body.h).
//
// The transfer thread never waits for a consumer. One that works on a
// thread of its own queues what it is given; when it holds as much as it
// may queue it says Full, the transfer thread pauses that one transfer
// (every other goes on) and the consumer wakes it once it has room again.
// What a consumer finds (a limit passed, a broken stream, a value that has
// ended) it tells through the questions below, which the transfer thread
// asks.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "internal/inflate.h"

namespace zorv {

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

// What a consumer learns when the head ends.
struct BodyHead {
  long statusCode = 0;
  std::optional<Inflater::Wrapper> coding{};  // set for a compressed body
  long long length = -1;                    // its Content-Length, or -1
  std::shared_ptr<TransferWaker> waker{};   // for a consumer that may say Full
};

// Every member is called on the transfer thread.
class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;

  // The head ended: the body comes next. Called once, before any Write.
  virtual void Begin(const BodyHead& head) = 0;
  // The next raw bytes of the body; must not block.
  virtual void Write(std::string_view raw) = 0;

  // Whether it holds as much as it may queue: no more is written until it
  // has woken the transfer thread.
  virtual bool Full() const = 0;
  // Why it refuses the rest for its size (a static text), or null.
  virtual const char* Refusal() const = 0;
  // Its stream broke: nothing more is worth reading.
  virtual bool Broken() const = 0;
  // Asked once no byte has come for a moment: whether what came holds a
  // whole first value and only blanks after it, so that the transfer may
  // end without waiting for a server that holds the connection.
  virtual bool Ended() = 0;
};

}  // namespace zorv
