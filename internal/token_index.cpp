/*
 * Runs simdjson's first stage through one parser kept between calls; Tokens and Count read that
 * parser directly, so they need a successful Index first, and the next Index overwrites what they
 * gave.
 */
#include "internal/token_index.h"

#include <atomic>

namespace zorv {
namespace {

std::atomic<size_t> bytesIndexed{0};

}  // namespace

simdjson::error_code TokenIndex::Index(std::string_view text) {
  // Capacity only grows: after texts of 100, 40 and 200 bytes, only the first and third allocate.
  if (!stage_) {
    const auto& implementation = simdjson::get_active_implementation();
    if (auto error = implementation->create_dom_parser_implementation(text.size(), kMaxDepth, stage_)) return error;
    capacity_ = text.size();
  } else if (capacity_ < text.size()) {
    // Release zeroes capacity_ too, so the next Index starts from a new parser.
    if (auto error = stage_->set_capacity(text.size())) return Release(), error;
    capacity_ = text.size();
  }
  // Counted before the stage runs, so a text it rejects counts too.
  bytesIndexed.fetch_add(text.size(), std::memory_order_relaxed);
  if (auto error =
          stage_->stage1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), simdjson::stage1_mode::regular)) {
    return error;
  }
  // There is room for the sentinels: simdjson makes room for a token per
  // byte and some more.
  uint32_t* tokens = stage_->structural_indexes.get();
  // For "[1]" the tokens are 0, 1, 2, then 3, 3; Count stays 3.
  tokens[stage_->n_structural_indexes] = tokens[stage_->n_structural_indexes + 1] = uint32_t(text.size());
  return simdjson::SUCCESS;
}

const uint32_t* TokenIndex::Tokens() const { return stage_->structural_indexes.get(); }

size_t TokenIndex::Count() const { return stage_->n_structural_indexes; }

void TokenIndex::Release() {
  stage_.reset();
  capacity_ = 0;
}

size_t BytesIndexed() { return bytesIndexed.load(std::memory_order_relaxed); }

}  // namespace zorv
