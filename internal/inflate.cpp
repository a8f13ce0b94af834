#include "internal/inflate.h"

#include <algorithm>
#include <cstring>

#include "internal/limits.h"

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
      return "invalid checksum";
    default:
      return "inflate error " + std::to_string(code);
  }
}

// A zlib stream begins with a method of 8 (deflate) and a header whose two
// bytes, read as a number, are a multiple of 31 (RFC 1950); raw deflate
// data that looks so is vanishingly unlikely, as zlib's own readers assume.
bool IsZlibHeader(std::string_view head) {
  auto cmf = static_cast<unsigned char>(head[0]), flg = static_cast<unsigned char>(head[1]);
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

constexpr unsigned char kGzipMagic = 0x1f;

}  // namespace

Inflater::Inflater(Wrapper wrapper) : wrapper_(wrapper), state_(std::make_unique<inflate_state>()) {
  isal_inflate_init(state_.get());
  if (wrapper_ == Wrapper::kGzip) {
    state_->crc_flag = ISAL_GZIP;
    started_ = true;
  }
}

Result<void> Inflater::Feed(std::string_view in, std::string& out, const std::function<bool(size_t)>& grow) {
  if (!started_) {
    size_t take = std::min(in.size(), 2 - head_.size());
    head_.append(in.substr(0, take));
    in.remove_prefix(take);
    if (head_.size() < 2) return {};
    state_->crc_flag = IsZlibHeader(head_) ? ISAL_ZLIB : ISAL_DEFLATE;
    started_ = true;
    std::string_view head = head_;
    auto ran = Run(head, out, grow);
    if (!ran) return std::unexpected(ran.error());
    if (!*ran) return {};
  }
  for (;;) {
    auto ran = Run(in, out, grow);
    if (!ran) return std::unexpected(ran.error());
    if (!*ran || !finished_ || in.empty() || ignoring_) return {};
    // Another gzip member follows; anything else after a member is not read,
    // as a reader of the stream would not read it.
    if (wrapper_ != Wrapper::kGzip || static_cast<unsigned char>(in[0]) != kGzipMagic) {
      ignoring_ = true;
      return {};
    }
    isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_GZIP;
    finished_ = false;
  }
}

Result<bool> Inflater::Run(std::string_view& in, std::string& out, const std::function<bool(size_t)>& grow) {
  inflate_state& s = *state_;
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uint32_t>(in.size());
  bool grown = true;
  while (!finished_ && !ignoring_) {
    // grow may take bytes out of out, which is why its size is read after.
    if (!grow(out.size() + kStep)) {
      grown = false;
      break;
    }
    // One byte past the largest body tells that a stream is too large; no
    // more is made, so that out never grows past what its owner charged.
    size_t step = std::min(kStep, kLimits.body + 1 - std::min(produced_, kLimits.body + 1));
    if (step == 0) break;
    size_t used = out.size();
    int code = 0;
    size_t made = 0;
    out.resize_and_overwrite(used + step, [&](char* data, size_t) {
      s.next_out = reinterpret_cast<uint8_t*>(data + used);
      s.avail_out = static_cast<uint32_t>(step);
      code = isal_inflate(&s);
      made = step - s.avail_out;
      return used + made;
    });
    produced_ += made;
    if (code < 0) return Fail("gzip: " + Reason(code));
    if (s.block_state == ISAL_BLOCK_FINISH) finished_ = true;
    // Room was left: all input is taken, the next comes with more bytes.
    if (s.avail_in == 0 && made < step) break;
  }
  in = in.substr(in.size() - s.avail_in);
  return grown;
}

}  // namespace zorv
