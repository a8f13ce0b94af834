#include "internal/search_consumer.h"

#include <algorithm>
#include <cstring>

#include "internal/body_pool.h"
#include "internal/decode_thread.h"

namespace zorv {

void SearchConsumer::Begin(const BodyHead& head) {
  began_ = true;
  if (!head.coding) {
    whole_ = std::make_shared<WholeBody>(true);
    return whole_->Begin(head);
  }
  std::lock_guard lock(mutex_);
  streamed_ = true;
  head_ = head;
  if (head.length > 0 && !room_.Within(static_cast<size_t>(head.length))) return;
  // Runs in a libcurl callback: nothing may be thrown from here.
  try {
    inflater_ = std::make_unique<Inflater>(*head.coding);
    // The buffer of an earlier answer, whose pages are touched already, and
    // room for the whole answer where its length is known.
    raw_ = TakeBodyBuffer();
    size_t room = std::max(raw_.capacity(), std::min(head.length > 0 ? static_cast<size_t>(head.length) : 0, kLimits.body));
    room = std::max(room, kLimits.queue + kLimits.piece);
    if (!room_.Cover(room + Holding() - raw_.capacity())) return;
    raw_.resize_and_overwrite(room, [](char*, size_t n) { return n; });
  } catch (const std::bad_alloc&) {
    room_.Refuse("out of memory");
  }
}

void SearchConsumer::Write(std::string_view raw) {
  if (!streamed_) return whole_->Write(raw);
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
    room_.Refuse("out of memory");
  }
}

void SearchConsumer::TakeOverflow() {
  if (overflow_.empty()) return;
  size_t want = rawSize_ + overflow_.size();
  size_t room = std::min(std::max(want, 2 * raw_.size()), kLimits.body);
  if (!room_.Within(want) || !room_.Cover(room + Holding() - raw_.capacity())) {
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
        if (taken_ == rawSize_ || room_.Refusal()) {
          posted_ = false;
          break;
        }
        from = taken_;
        end = taken_ = rawSize_;
        woke = full_.exchange(false);
      }
      // The transfer goes on while these bytes are read: it writes past
      // them only.
      if (woke) head_.waker->Wake();
      ReadRaw(std::string_view(raw_.data() + from, end - from), end);
    }
  } catch (const std::bad_alloc&) {
    {
      std::lock_guard lock(mutex_);
      posted_ = false;
    }
    room_.Refuse("out of memory");
  }
}

size_t SearchConsumer::Holding() const {
  return raw_.capacity() + (streaming_ ? stream_.Held() : 0) + kLimits.QueueBound();
}

void SearchConsumer::Break() { broken_ = true; }

void SearchConsumer::ReadRaw(std::string_view raw, size_t end) {
  if (broken_ || room_.Refusal()) return;
  readEnd_ = end;
  if (!streaming_) return FeedWhole(raw);
  bool refused = false;
  auto fed = inflater_->Feed(raw, stream_.Buffer(), [&](size_t) {
    if (!room_.Within(inflater_->Produced()) || !room_.Cover(Holding())) return false;
    refused = !stream_.Take();
    return !refused;
  });
  if (!room_.Within(inflater_->Produced()) || room_.Refusal()) return;
  if (!fed) return Break();
  // What came is read now, so that the stream can tell whether the value
  // has ended; the transfer may then end early (see
  // TransferThread::CheckEndedValues).
  if (!refused) refused = !stream_.Take();
  if (refused) return Unstream();
  ended_ = stream_.Whole();
}

void SearchConsumer::Unstream() {
  streaming_ = false;
  ended_ = false;
  stream_.Reset();
  inflater_.reset();
  whole_ = std::make_shared<WholeBody>();
  whole_->Begin(head_);
  FeedWhole(std::string_view(raw_.data(), readEnd_));
}

void SearchConsumer::FeedWhole(std::string_view raw) {
  whole_->Write(raw);
  if (const char* why = whole_->Refusal()) room_.Refuse(why);
  if (whole_->Broken()) Break();
}

void SearchConsumer::GiveBackRaw() {
  std::lock_guard lock(mutex_);
  raw_.resize(0);
  rawSize_ = taken_ = 0;
  GiveBackBodyBuffer(std::move(raw_));
  raw_ = std::string();
}

SearchConsumer::Outcome SearchConsumer::Conclude(const std::optional<std::string>& transportFailure) {
  Outcome out;
  if (!streamed_) {
    if (whole_) out.kept = whole_->Conclude(transportFailure);
    return out;
  }
  Drain();
  if (streaming_ && !broken_ && !room_.Refusal() && !transportFailure && inflater_->Finished() &&
      stream_.Finish() == SearchStream::End::kWhole) {
    GiveBackRaw();
    out.search = stream_.TakeSearch();
    return out;
  }
  // Every other end is judged on the body kept whole: a broken stream
  // breaks there at the same byte.
  if (streaming_ && !room_.Refusal()) Unstream();
  GiveBackRaw();
  if ((out.kept.refused = room_.Refusal())) return out;
  out.kept = whole_->Conclude(transportFailure);
  return out;
}

}  // namespace zorv
