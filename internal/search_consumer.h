// The search's consumer of a compressed answer: it inflates the body and
// decodes it while it arrives, on the decode thread, so that a listing of
// tens of MB never holds its inflated body whole.
//
// The transfer thread writes the raw bytes into the buffer that keeps them
// and goes on; a job on the decode thread reads what it has not read yet.
// The compressed bytes are kept until the end anyway, for the stream
// decoder may refuse what it reads (a shape it does not take, something
// after the value): then the body is inflated whole, and from there on kept
// whole, for the exact decoder to read as an answer that was never
// streamed. So the queue costs no copy and no memory of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/body_consumer.h"
#include "internal/json_decode.h"
#include "internal/limits.h"

namespace zorv {

class SearchConsumer final : public BodyConsumer, public std::enable_shared_from_this<SearchConsumer> {
 public:
  explicit SearchConsumer(SearchShape shape) : stream_(shape) {}

  void Begin(Inflater::Wrapper wrapper, long long length, std::shared_ptr<BodyCharge> charge,
             std::shared_ptr<TransferWaker> waker) override;
  void Write(std::string_view raw) override;
  bool Full() const override { return full_; }
  const char* Refusal() const override { return refusal_; }
  bool Broken() const override { return broken_; }
  bool Ended() const override { return ended_; }
  bool EndsAValue(std::string_view body) const override;

  // Whether it took a body: Begin ran.
  bool Began() const { return began_; }
  // The raw bytes waiting for the decode thread.
  size_t Queued() {
    std::lock_guard lock(mutex_);
    return rawSize_ + overflow_.size() - taken_;
  }
  // The most memory it was charged for at once, read after Conclude.
  size_t MostHeld() const { return mostHeld_; }

  // What it made of the body. On the decode thread, once the transfer ended;
  // transportFailure is why the transfer ended early, where it did.
  struct Outcome {
    std::optional<Search> search;          // where the stream read a whole value
    std::optional<std::string> refused;    // a limit passed: the listing fails with it
    std::string body;                      // else the body, inflated whole
    std::optional<std::string> bodyError;  // why it stopped short
    bool unverified = false;               // its checksums were not checked
  };
  Outcome Conclude(const std::optional<std::string>& transportFailure);

 private:
  void Drain();
  void Consume(std::string_view raw, size_t end);
  // Makes the buffer hold what did not fit; under mutex_.
  void TakeOverflow();
  // Leaves the stream: the body is inflated whole from its compressed bytes.
  void Unstream();
  // The compressed bytes are no longer needed: their buffer goes back.
  void GiveBackRaw();
  size_t Holding() const;
  bool Cover(size_t bytes);
  bool Grow(std::string& buffer, size_t want);
  void Break(std::string why);

  // Set by Begin, before the first Write; read on the decode thread.
  Inflater::Wrapper wrapper_ = Inflater::Wrapper::kGzip;
  std::shared_ptr<BodyCharge> charge_;
  std::shared_ptr<TransferWaker> waker_;

  // raw_ holds the compressed bytes: the transfer thread writes past
  // rawSize_, within its size, and the decode thread reads below, so both
  // work on it at once; only the decode thread grows it, under mutex_. What
  // does not fit waits in overflow_.
  std::mutex mutex_;
  std::string raw_;       // sized to its capacity
  size_t rawSize_ = 0;    // guarded by mutex_
  size_t taken_ = 0;      // what the decode thread has taken to read; guarded by mutex_
  std::string overflow_;  // guarded by mutex_
  bool posted_ = false;   // a drain is queued on the decode thread; guarded by mutex_

  std::atomic<bool> began_{false}, full_{false}, broken_{false}, ended_{false};
  std::atomic<const char*> refusal_{nullptr};

  // The decode thread's own, once Begin ran.
  std::unique_ptr<Inflater> inflater_;
  SearchStream stream_;
  bool streaming_ = true;
  std::string body_;  // the body, once it is kept whole
  std::optional<std::string> failure_;
  size_t consumedEnd_ = 0;  // raw_ up to here has been read
  size_t mostHeld_ = 0;
};

}  // namespace zorv
