#include "internal/token_source.h"

#include <cstring>

#include "internal/token_blocks.h"

namespace zorv {

#if defined(__x86_64__)
using Portable = Sse2;
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi");
  return has;
}
#else
using Portable = Bytes;
bool HasAvx2() { return false; }
void ReadBlocksAvx2(std::string_view text, TokenRun& run) { ReadBlocksBaseline(text, run); }
#endif

void ReadBlocksBaseline(std::string_view text, TokenRun& run) { ReadBlocks<Portable>(text, run); }

void TokenSource::Read(std::string_view text) {
  Run run{state_, read_, end_, depth_};
  HasAvx2() ? ReadBlocksAvx2(text, run) : ReadBlocksBaseline(text, run);
  state_ = run.state;
  read_ = run.read;
  end_ = run.end;
  depth_ = run.depth;
  // The bytes after the last whole block are read again with what follows
  // them, so the state stays that of the blocks.
  tail_ = {};
  tailEnd_ = 0;
  if (read_ == text.size()) return;
  char block[64];
  std::memset(block, ' ', sizeof block);
  std::memcpy(block, text.data() + read_, text.size() - read_);
  State state = state_;
  tail_ = Structurals<Portable>(block, state);
  tailEnd_ = PastLast(tail_.open | tail_.close, read_);
}

int TokenSource::Depth() const { return depth_ + CountBits(tail_.open) - CountBits(tail_.close); }

void TokenSource::Drop(size_t n) {
  if (n > read_) {
    // n lies in the bytes after the whole blocks: it begins outside any
    // string, unescaped, so the bytes from there are read afresh, from the
    // depth there.
    uint64_t before = n - read_ < 64 ? (uint64_t{1} << (n - read_)) - 1 : ~uint64_t{0};
    int depth = depth_ + CountBits(tail_.open & before) - CountBits(tail_.close & before);
    Reset();
    depth_ = depth;
    return;
  }
  read_ -= n;
  end_ = end_ > n ? end_ - n : 0;
  tailEnd_ = tailEnd_ > n ? tailEnd_ - n : 0;
}

}  // namespace zorv
