#include "internal/inflate.h"

#include <cstring>

namespace zorv {
namespace {

// Output is written in steps of this much room at the end of the body.
constexpr size_t kStep = 256 << 10;

std::string Reason(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block type";
    case ISAL_INVALID_SYMBOL:
      return "invalid code";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "incorrect data check";
    default:
      return "inflate error " + std::to_string(code);
  }
}

}  // namespace

Inflater::Inflater(Wrapper wrapper) : state_(std::make_unique<inflate_state>()) {
  isal_inflate_init(state_.get());
  state_->crc_flag = wrapper == Wrapper::kGzip ? ISAL_GZIP : ISAL_ZLIB;
}

Result<void> Inflater::Feed(std::string_view in, std::string& out, const std::function<bool(size_t)>& grow) {
  inflate_state& s = *state_;
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uint32_t>(in.size());
  // Data after the end of the stream is not read, as a reader of the
  // stream would not read it.
  while (!finished_) {
    // grow may take bytes out of out, which is why its size is read after.
    if (!grow(out.size() + kStep)) return {};
    size_t used = out.size();
    int code = 0;
    size_t made = 0;
    out.resize_and_overwrite(used + kStep, [&](char* data, size_t) {
      s.next_out = reinterpret_cast<uint8_t*>(data + used);
      s.avail_out = static_cast<uint32_t>(kStep);
      code = isal_inflate(&s);
      made = kStep - s.avail_out;
      return used + made;
    });
    produced_ += made;
    if (code < 0) return Fail("gzip: " + Reason(code));
    if (s.block_state == ISAL_BLOCK_FINISH) finished_ = true;
    // Room was left: all input is taken, the next comes with more bytes.
    if (s.avail_in == 0 && made < kStep) break;
  }
  return {};
}

}  // namespace zorv
