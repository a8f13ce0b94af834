// The consumer that keeps a body whole: it inflates a compressed body as it
// arrives, charges what it keeps, and gives the one verdict on a body kept
// whole (too large, cut short, unverified). The transfer makes one for
// every answer that no other consumer takes; the search's consumer falls
// back to one where its stream refuses.
//
// Used by one thread at a time: the transfer thread, or the decode thread
// of a search whose stream it took over.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/body_consumer.h"
#include "internal/body_room.h"

namespace zorv {

// A body kept whole, and what became of it.
struct KeptBody {
  std::string bytes{};                 // inflated; with room for the decoder's padding
  std::shared_ptr<BodyCharge> charge{};  // what bytes take, given back when it is dropped
  const char* refused = nullptr;       // a limit passed: nothing of it was kept
  std::optional<std::string> error{};  // why it stopped short
  bool unverified = false;             // with error: compressed, its checksums not checked
};

class WholeBody final : public BodyConsumer {
 public:
  // endsAtValue: the body holds one JSON value, which may end before the
  // transfer does (Ended).
  explicit WholeBody(bool endsAtValue = false) : endsAtValue_(endsAtValue) {}

  void Begin(const BodyHead& head) override;
  void Write(std::string_view raw) override;
  bool Full() const override { return false; }
  const char* Refusal() const override { return room_.Refusal(); }
  bool Broken() const override { return broken_.has_value(); }
  bool Ended() override;

  // The verdict, once the transfer has ended; transportFailure is why it
  // ended early, where it did.
  KeptBody Conclude(const std::optional<std::string>& transportFailure);
  size_t MostHeld() const { return room_.MostHeld(); }

 private:
  const bool endsAtValue_;
  BodyRoom room_;
  std::unique_ptr<Inflater> inflater_;  // for a compressed body
  std::string body_;
  std::optional<std::string> broken_;  // why its stream could not be inflated
  size_t scanned_ = 0;                 // what Ended last saw not to hold a whole value
};

// Whether body holds a whole first JSON value, and only blanks after it.
bool EndsAValue(std::string_view body);

}  // namespace zorv
