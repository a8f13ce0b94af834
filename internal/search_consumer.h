// The search's consumer of a successful answer. A compressed body is
// inflated and decoded while it arrives, on the decode thread, so that a
// listing of tens of MB never holds its inflated body whole; a plain one
// is kept whole by a WholeBody, on the transfer thread, for the decoders to
// read once it has come.
//
// For a compressed body, the transfer thread writes the raw bytes into the
// buffer that keeps them and goes on; a job on the decode thread reads what
// it has not read yet. The compressed bytes are kept until the end anyway,
// for the stream decoder may refuse what it reads (a shape it does not
// take, something after the value): then a WholeBody takes over, on the
// decode thread, and inflates the body whole from its compressed bytes,
// for the decoders to read as a plain answer. So the queue costs no copy
// and no memory of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/body_consumer.h"
#include "internal/body_room.h"
#include "internal/json_decode.h"
#include "internal/limits.h"
#include "internal/whole_body.h"

namespace zorv {

class SearchConsumer final : public BodyConsumer, public std::enable_shared_from_this<SearchConsumer> {
 public:
  explicit SearchConsumer(SearchShape shape) : stream_(shape) {}

  void Begin(const BodyHead& head) override;
  void Write(std::string_view raw) override;
  bool Full() const override { return full_; }
  const char* Refusal() const override { return streamed_ ? room_.Refusal() : whole_->Refusal(); }
  bool Broken() const override { return streamed_ ? broken_.load() : whole_->Broken(); }
  bool Ended() override { return streamed_ ? ended_.load() : whole_->Ended(); }

  // Whether it took a body: Begin ran.
  bool Began() const { return began_; }
  // The raw bytes waiting for the decode thread.
  size_t Queued() {
    std::lock_guard lock(mutex_);
    return rawSize_ + overflow_.size() - taken_;
  }
  // The most memory it was charged for at once, read after Conclude.
  size_t MostHeld() const { return room_.MostHeld() + (whole_ ? whole_->MostHeld() : 0); }

  // What it made of the body: the records where the stream read a whole
  // value, else the body kept whole with its verdict. On the decode thread,
  // once the transfer ended; transportFailure is why it ended early, where
  // it did.
  struct Outcome {
    std::optional<Search> search{};
    KeptBody kept{};
  };
  Outcome Conclude(const std::optional<std::string>& transportFailure);

 private:
  // Reads what the transfer wrote, on the decode thread.
  void Drain();
  void ReadRaw(std::string_view raw, size_t end);
  // Makes the buffer hold what did not fit; under mutex_.
  void TakeOverflow();
  // Leaves the stream: a WholeBody inflates the body from its compressed
  // bytes, those read so far first.
  void Unstream();
  void FeedWhole(std::string_view raw);
  // The compressed bytes are no longer needed: their buffer goes back.
  void GiveBackRaw();
  size_t Holding() const;
  void Break();

  // Set by Begin, before the first Write, and read by every thread after.
  BodyHead head_;
  bool streamed_ = false;  // a compressed body: decoded as it arrives
  std::atomic<bool> began_{false};

  // A plain body: whole_ keeps it, on the transfer thread, and the
  // questions of the transfer go to it. A compressed body the stream
  // refused: whole_ keeps it, on the decode thread, which copies what it
  // finds into room_ and broken_.
  std::shared_ptr<WholeBody> whole_;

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

  // Written by the decode thread, read by the transfer thread.
  std::atomic<bool> full_{false}, broken_{false}, ended_{false};
  BodyRoom room_;  // its refusal is read by the transfer thread

  // The decode thread's own, once Begin ran.
  std::unique_ptr<Inflater> inflater_;
  SearchStream stream_;
  bool streaming_ = true;
  size_t readEnd_ = 0;  // raw_ up to here has been read
};

}  // namespace zorv
