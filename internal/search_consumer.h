// The search's consumer of a compressed answer: it inflates the body and
// decodes it while it arrives, on the decode thread, so that a listing of
// tens of MB never holds its inflated body whole.
//
// The transfer thread writes the raw bytes into a queue and goes on; a job
// on the decode thread drains it. The compressed bytes are kept until the
// end, for the stream decoder may refuse what it reads (a shape it does not
// take, something after the value): then the body is inflated whole, and
// from there on kept whole, for the exact decoder to read as an answer that
// was never streamed.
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

  // Whether it took a body: Begin ran.
  bool Began() const { return began_; }
  // The raw bytes waiting for the decode thread.
  size_t Queued() {
    std::lock_guard lock(mutex_);
    return queued_.size();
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
  void Consume(std::string_view raw);
  void SetUp();
  // Leaves the stream: the body is inflated whole from its compressed bytes.
  void Unstream();
  void CheckEnded();
  size_t Holding() const;
  bool Cover(size_t bytes);
  bool Grow(std::string& buffer, size_t want);
  void Break(std::string why);

  // Set by Begin, before the first Write; read on the decode thread.
  Inflater::Wrapper wrapper_ = Inflater::Wrapper::kGzip;
  long long length_ = -1;
  std::shared_ptr<BodyCharge> charge_;
  std::shared_ptr<TransferWaker> waker_;

  std::mutex mutex_;
  std::string queued_;   // guarded by mutex_
  bool posted_ = false;  // a drain is queued on the decode thread; guarded by mutex_

  std::atomic<bool> began_{false}, full_{false}, broken_{false}, ended_{false};
  std::atomic<const char*> refusal_{nullptr};

  // The decode thread's own.
  std::string draining_;
  std::unique_ptr<Inflater> inflater_;
  std::string raw_;  // the compressed bytes, while streaming
  SearchStream stream_;
  bool streaming_ = true;
  std::string tail_;  // what came after a whole value: blanks only, or it is refused
  std::string body_;  // the body, once it is kept whole
  std::optional<std::string> failure_;
  size_t mostHeld_ = 0;
};

}  // namespace zorv
