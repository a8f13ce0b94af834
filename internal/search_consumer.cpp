#include "internal/search_consumer.h"

#include <algorithm>

#include "internal/body_pool.h"
#include "internal/decode_thread.h"
#include "internal/transfer.h"

namespace zorv {
namespace {

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

void SearchConsumer::Begin(Inflater::Wrapper wrapper, long long length, std::shared_ptr<BodyCharge> charge,
                           std::shared_ptr<TransferWaker> waker) {
  std::lock_guard lock(mutex_);
  wrapper_ = wrapper;
  length_ = length;
  charge_ = std::move(charge);
  waker_ = std::move(waker);
  began_ = true;
}

void SearchConsumer::Write(std::string_view raw) {
  // Runs in a libcurl callback: nothing may be thrown from here.
  try {
    std::lock_guard lock(mutex_);
    queued_.append(raw);
    if (queued_.size() >= kLimits.queue) full_ = true;
    if (!posted_) {
      PostToDecodeThread([self = shared_from_this()] { self->Drain(); });
      posted_ = true;
    }
  } catch (const std::bad_alloc&) {
    refusal_ = "out of memory";
  }
}

void SearchConsumer::Drain() {
  try {
    SetUp();
    for (;;) {
      bool woke = false;
      {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) {
          posted_ = false;
          break;
        }
        draining_.clear();
        draining_.swap(queued_);
        woke = full_.exchange(false);
      }
      // The transfer goes on while this piece is read.
      if (woke) waker_->Wake();
      Consume(draining_);
    }
    CheckEnded();
  } catch (const std::bad_alloc&) {
    {
      std::lock_guard lock(mutex_);
      posted_ = false;
    }
    refusal_ = "out of memory";
  }
}

void SearchConsumer::SetUp() {
  if (inflater_) return;
  inflater_ = std::make_unique<Inflater>(wrapper_);
  // The buffer of an earlier answer, whose pages are touched already.
  raw_ = TakeBodyBuffer();
  if (!charge_->Cover(Holding())) raw_ = std::string();
  if (length_ > 0) Grow(raw_, static_cast<size_t>(length_));
}

size_t SearchConsumer::Holding() const {
  return raw_.capacity() + body_.capacity() + (streaming_ ? stream_.Held() : 0) + kLimits.QueueBound();
}

bool SearchConsumer::Cover(size_t bytes) {
  mostHeld_ = std::max(mostHeld_, bytes);
  if (charge_->Cover(bytes)) return true;
  refusal_ = kTooMany.c_str();
  return false;
}

// Makes room in buffer for want bytes: it doubles, with room for the
// decoder's padding, and what the consumer then holds is charged first.
bool SearchConsumer::Grow(std::string& buffer, size_t want) {
  if (want > kLimits.body) {
    refusal_ = kTooLarge.c_str();
    return false;
  }
  if (want <= buffer.capacity()) return true;
  size_t grown = std::min(std::max(want, 2 * buffer.capacity()), kLimits.body) + kBodyPadding;
  if (!Cover(Holding() - buffer.capacity() + grown)) return false;
  buffer.reserve(grown);
  return true;
}

void SearchConsumer::Break(std::string why) {
  failure_ = std::move(why);
  broken_ = true;
}

void SearchConsumer::Consume(std::string_view raw) {
  if (broken_ || refusal_) return;
  if (streaming_) {
    if (!Grow(raw_, raw_.size() + raw.size())) return;
    raw_.append(raw);
  }
  bool refused = false, trailing = false;
  std::string& out = !streaming_ ? body_ : ended_ ? tail_ : stream_.Buffer();
  auto fed = inflater_->Feed(raw, out, [&](size_t want) {
    if (inflater_->Produced() > kLimits.body) return false;
    if (!streaming_) return Grow(body_, std::min(want, kLimits.body));
    if (!Cover(Holding())) return false;
    if (ended_) {
      trailing = !Blank(tail_);
      tail_.clear();
      return !trailing;
    }
    refused = !stream_.Take();
    return !refused;
  });
  if (!refusal_ && inflater_->Produced() > kLimits.body) refusal_ = kTooLarge.c_str();
  if (refusal_) return;
  if (!fed) return Break(fed.error().Text);
  if (streaming_ && ended_) {
    trailing = trailing || !Blank(tail_);
    tail_.clear();
  }
  if (streaming_ && (refused || trailing)) Unstream();
}

void SearchConsumer::Unstream() {
  streaming_ = false;
  ended_ = false;
  stream_.Reset();
  std::string raw = std::move(raw_);
  raw_ = std::string();
  body_ = std::string();
  inflater_ = std::make_unique<Inflater>(wrapper_);
  auto fed = inflater_->Feed(raw, body_, [this](size_t want) { return Grow(body_, std::min(want, kLimits.body)); });
  if (!refusal_ && body_.size() > kLimits.body) refusal_ = kTooLarge.c_str();
  GiveBackBodyBuffer(std::move(raw));
  if (!fed) Break(fed.error().Text);
}

// Whether what has come holds a whole value, asked where it may: the window
// ends a value or an array. The transfer may then end early (see
// TransferThread::CheckEndedValues).
void SearchConsumer::CheckEnded() {
  if (!streaming_ || ended_ || broken_ || refusal_) return;
  const std::string& window = stream_.Buffer();
  size_t last = window.find_last_not_of(" \t\r\n");
  if (last == std::string::npos || (window[last] != '}' && window[last] != ']')) return;
  switch (stream_.Finish()) {
    case SearchStream::End::kWhole:
      ended_ = true;
      break;
    case SearchStream::End::kCut:
      break;
    case SearchStream::End::kRefused:
      Unstream();
      break;
  }
}

SearchConsumer::Outcome SearchConsumer::Conclude(const std::optional<std::string>& transportFailure) {
  Drain();
  Outcome out;
  if (refusal_) {
    out.refused = refusal_.load();
    return out;
  }
  if (streaming_ && !broken_ && !transportFailure && inflater_->Finished() &&
      (ended_ || stream_.Finish() == SearchStream::End::kWhole)) {
    GiveBackBodyBuffer(std::move(raw_));
    out.search = stream_.TakeSearch();
    return out;
  }
  if (streaming_ && !broken_) Unstream();
  if (refusal_) {
    out.refused = refusal_.load();
    return out;
  }
  out.body = std::move(body_);
  if (broken_) {
    out.bodyError = failure_;
  } else if (transportFailure) {
    out.bodyError = transportFailure;
  } else if (!inflater_->Finished()) {
    out.bodyError = "unexpected EOF";
  }
  // A stream that ended whole was checked, whatever the transfer did after.
  out.unverified = out.bodyError && !inflater_->Finished();
  return out;
}

}  // namespace zorv
