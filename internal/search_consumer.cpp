#include "internal/search_consumer.h"

#include <algorithm>
#include <cstring>

#include "internal/body_pool.h"
#include "internal/decode_thread.h"
#include "internal/json_scan.h"
#include "internal/transfer.h"

namespace zorv {
void SearchConsumer::Begin(Inflater::Wrapper wrapper, long long length, std::shared_ptr<BodyCharge> charge,
                           std::shared_ptr<TransferWaker> waker) {
  std::lock_guard lock(mutex_);
  wrapper_ = wrapper;
  charge_ = std::move(charge);
  waker_ = std::move(waker);
  began_ = true;
  // Runs in a libcurl callback: nothing may be thrown from here.
  try {
    inflater_ = std::make_unique<Inflater>(wrapper_);
    // The buffer of an earlier answer, whose pages are touched already, and
    // room for the whole answer where its length is known.
    raw_ = TakeBodyBuffer();
    size_t room = std::max(raw_.capacity(), std::min(length > 0 ? static_cast<size_t>(length) : 0, kLimits.body));
    room = std::max(room, kLimits.queue + kLimits.piece);
    if (!Cover(room + Holding() - raw_.capacity())) return;
    raw_.resize_and_overwrite(room, [](char*, size_t n) { return n; });
  } catch (const std::bad_alloc&) {
    refusal_ = "out of memory";
  }
}

void SearchConsumer::Write(std::string_view raw) {
  // Runs in a libcurl callback: nothing may be thrown from here.
  try {
    std::lock_guard lock(mutex_);
    if (overflow_.empty() && raw.size() <= raw_.size() - rawSize_) {
      std::memcpy(raw_.data() + rawSize_, raw.data(), raw.size());
      rawSize_ += raw.size();
    } else {
      overflow_.append(raw);
    }
    if (rawSize_ + overflow_.size() - taken_ >= kLimits.queue) full_ = true;
    if (!posted_) {
      PostToDecodeThread([self = shared_from_this()] { self->Drain(); });
      posted_ = true;
    }
  } catch (const std::bad_alloc&) {
    refusal_ = "out of memory";
  }
}

void SearchConsumer::TakeOverflow() {
  if (overflow_.empty()) return;
  size_t want = rawSize_ + overflow_.size();
  if (want > kLimits.body) {
    refusal_ = kTooLarge.c_str();
    overflow_.clear();
    return;
  }
  size_t room = std::min(std::max(want, 2 * raw_.size()), kLimits.body);
  if (!Cover(room + Holding() - raw_.capacity())) {
    overflow_.clear();
    return;
  }
  std::string grown;
  grown.resize_and_overwrite(room, [&](char* data, size_t n) {
    std::memcpy(data, raw_.data(), rawSize_);
    std::memcpy(data + rawSize_, overflow_.data(), overflow_.size());
    return n;
  });
  raw_.swap(grown);
  rawSize_ = want;
  overflow_ = std::string();
  GiveBackBodyBuffer(std::move(grown));
}

void SearchConsumer::Drain() {
  try {
    for (;;) {
      bool woke = false;
      size_t from, end;
      {
        std::lock_guard lock(mutex_);
        TakeOverflow();
        if (taken_ == rawSize_ || refusal_) {
          posted_ = false;
          break;
        }
        from = taken_;
        end = taken_ = rawSize_;
        woke = full_.exchange(false);
      }
      // The transfer goes on while these bytes are read: it writes past
      // them only.
      if (woke) waker_->Wake();
      Consume(std::string_view(raw_.data() + from, end - from), end);
    }
  } catch (const std::bad_alloc&) {
    {
      std::lock_guard lock(mutex_);
      posted_ = false;
    }
    refusal_ = "out of memory";
  }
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
  size_t grown = GrownBodyCapacity(want, buffer.capacity());
  if (!Cover(Holding() - buffer.capacity() + grown)) return false;
  buffer.reserve(grown);
  return true;
}

void SearchConsumer::Break(std::string why) {
  failure_ = std::move(why);
  broken_ = true;
}

void SearchConsumer::Consume(std::string_view raw, size_t end) {
  if (broken_ || refusal_) return;
  consumedEnd_ = end;
  bool refused = false;
  std::string& out = streaming_ ? stream_.Buffer() : body_;
  auto fed = inflater_->Feed(raw, out, [&](size_t want) {
    if (inflater_->Produced() > kLimits.body) return false;
    if (!streaming_) return Grow(body_, std::min(want, kLimits.body));
    if (!Cover(Holding())) return false;
    refused = !stream_.Take();
    return !refused;
  });
  if (!refusal_ && inflater_->Produced() > kLimits.body) refusal_ = kTooLarge.c_str();
  if (refusal_) return;
  if (!fed) return Break(fed.error().Text);
  // What came is read now, so that the stream can tell whether the value
  // has ended; the transfer may then end early (see
  // TransferThread::CheckConsumers).
  if (streaming_ && !refused) refused = !stream_.Take();
  if (streaming_ && refused) return Unstream();
  if (streaming_) ended_ = stream_.Whole();
}

void SearchConsumer::Unstream() {
  streaming_ = false;
  ended_ = false;
  stream_.Reset();
  body_ = std::string();
  inflater_ = std::make_unique<Inflater>(wrapper_);
  // What was read so far, inflated whole; the rest follows as it comes.
  std::string_view read(raw_.data(), consumedEnd_);
  auto fed = inflater_->Feed(read, body_, [this](size_t want) { return Grow(body_, std::min(want, kLimits.body)); });
  if (!refusal_ && body_.size() > kLimits.body) refusal_ = kTooLarge.c_str();
  if (!fed) Break(fed.error().Text);
}

bool SearchConsumer::EndsAValue(std::string_view body) const {
  // Asked where it may: the body ends a value or an array.
  size_t last = body.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos || (body[last] != '}' && body[last] != ']')) return false;
  return ScanFirstValue(body).has_value();
}

void SearchConsumer::GiveBackRaw() {
  std::lock_guard lock(mutex_);
  raw_.resize(0);
  rawSize_ = taken_ = 0;
  GiveBackBodyBuffer(std::move(raw_));
  raw_ = std::string();
}

SearchConsumer::Outcome SearchConsumer::Conclude(const std::optional<std::string>& transportFailure) {
  Drain();
  Outcome out;
  if (refusal_) {
    out.refused = refusal_.load();
    return out;
  }
  if (streaming_ && !broken_ && !transportFailure && inflater_->Finished() &&
      stream_.Finish() == SearchStream::End::kWhole) {
    GiveBackRaw();
    out.search = stream_.TakeSearch();
    return out;
  }
  if (streaming_ && !broken_) Unstream();
  if (refusal_) {
    out.refused = refusal_.load();
    return out;
  }
  GiveBackRaw();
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
