#include "internal/whole_body.h"

#include <algorithm>

#include "internal/body_pool.h"
#include "internal/json_blank.h"
#include "internal/json_scan.h"

namespace zorv {

void WholeBody::Begin(const BodyHead& head) {
  // Runs in a libcurl callback: nothing may be thrown from here.
  try {
    if (head.coding) inflater_ = std::make_unique<Inflater>(*head.coding);
    if (head.length > 0 && !room_.Within(static_cast<size_t>(head.length))) return;
    // The buffer of an earlier answer, whose pages are touched already;
    // dropped when the memory for answers cannot hold it now.
    body_ = TakeBodyBuffer();
    if (!room_.Charge()->Cover(body_.capacity())) body_ = std::string();
    // Room for the decoder's padding too, so the body is never copied.
    if (head.length > 0) {
      size_t room = static_cast<size_t>(head.length) + kBodyPadding;
      if (room_.Cover(std::max(room, body_.capacity()))) body_.reserve(room);
    }
  } catch (const std::bad_alloc&) {
    room_.Refuse("out of memory");
  }
}

void WholeBody::Write(std::string_view raw) {
  if (room_.Refusal() || broken_) return;
  // Runs in a libcurl callback: nothing may be thrown from here.
  try {
    if (!inflater_) {
      if (room_.Grow(body_, body_.size() + raw.size(), 0)) body_.append(raw);
      return;
    }
    // The inflater asks for room in steps past what it needs, and makes no
    // more than one byte past the limit, which refuses the body.
    auto fed = inflater_->Feed(raw, body_, [this](size_t want) {
      return room_.Grow(body_, std::min(want, kLimits.body), 0);
    });
    if (!room_.Within(body_.size()) || room_.Refusal()) return;
    if (!fed) broken_ = fed.error().Text;
  } catch (const std::bad_alloc&) {
    room_.Refuse("out of memory");
  }
}

bool WholeBody::Ended() {
  if (!endsAtValue_ || body_.empty() || body_.size() == scanned_) return false;
  scanned_ = body_.size();
  return EndsAValue(body_);
}

KeptBody WholeBody::Conclude(const std::optional<std::string>& transportFailure) {
  KeptBody kept{.charge = room_.Charge()};
  if ((kept.refused = room_.Refusal())) {
    GiveBackBodyBuffer(std::move(body_));
    return kept;
  }
  bool whole = !inflater_ || inflater_->Finished();
  if (broken_) {
    kept.error = broken_;
  } else if (transportFailure) {
    kept.error = transportFailure;
  } else if (!whole) {
    // The transfer ended whole, yet the compressed stream in it did not.
    kept.error = "unexpected EOF";
  }
  // A stream that ended whole was checked, whatever the transfer did after.
  kept.unverified = kept.error && !whole;
  kept.bytes = std::move(body_);
  return kept;
}

bool EndsAValue(std::string_view body) {
  // Asked where it may: the body ends a value or an array.
  size_t last = body.find_last_not_of(kJsonBlanks);
  if (last == std::string_view::npos || (body[last] != '}' && body[last] != ']')) return false;
  return ScanFirstValue(body).has_value();
}

}  // namespace zorv
