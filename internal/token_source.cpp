#include "internal/token_source.h"

#include <algorithm>
#include <cstring>

#include "internal/token_blocks.h"

namespace zorv {

#if defined(__x86_64__)
using Portable = Sse2;
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
  return has;
}
#else
using Portable = Bytes;
bool HasAvx2() { return false; }
void ReadBlocksAvx2(std::string_view text, TokenRun& run) { ReadBlocksBaseline(text, run); }
#endif

void ReadBlocksBaseline(std::string_view text, TokenRun& run) { ReadBlocks<Portable>(text, run); }

namespace {

// Just past the last bracket outside strings among the 64 bytes at p, read
// from state, counted from base; 0 for none. '[' and ']' differ from '{'
// and '}' in the bit 0x20 alone.
size_t LastBracket(const char* p, State state, size_t base) {
  uint64_t brackets = 0;
  for (int i = 0; i < 64; ++i) {
    char folded = static_cast<char>(p[i] | 0x20);
    if (folded == '{' || folded == '}') brackets |= uint64_t{1} << i;
  }
  brackets &= ~InString<Portable>(Portable::Strings(p), state);
  return brackets ? base + 64 - __builtin_clzll(brackets) : 0;
}

}  // namespace

void TokenSource::Read(std::string_view text) {
  TokenRun run{state_, read_, dropped_, blocks_, starts_.data()};
  HasAvx2() ? ReadBlocksAvx2(text, run) : ReadBlocksBaseline(text, run);
  state_ = run.state;
  read_ = run.read;
  blocks_ = run.blocks;
  // The last bracket: in the bytes after the whole blocks (read again with
  // what follows them, so the state stays that of the blocks), else in the
  // last blocks, newest first.
  if (read_ < text.size()) {
    char block[64];
    std::memset(block, ' ', sizeof block);
    std::memcpy(block, text.data() + read_, text.size() - read_);
    if (size_t end = LastBracket(block, state_, read_)) {
      end_ = end;
      return;
    }
  }
  for (size_t k = 0; k < std::min(blocks_, kKept); ++k) {
    const Start& start = starts_[(blocks_ - 1 - k) % kKept];
    // A block that began before the text's front, or that ends before the
    // end found last, has nothing new; nor has any older one.
    if (start.at < dropped_ || start.at - dropped_ + 64 <= end_) break;
    size_t at = start.at - dropped_;
    if (size_t end = LastBracket(text.data() + at, start.state, at)) {
      end_ = end;
      return;
    }
  }
}

void TokenSource::Drop(size_t n) {
  size_t end = end_ > n ? end_ - n : 0;
  if (n > read_) {
    // n lies in the bytes after the whole blocks: it begins outside any
    // string, unescaped, so the bytes from there are read afresh.
    size_t dropped = dropped_ + n, blocks = blocks_;
    Reset();
    dropped_ = dropped;
    blocks_ = blocks;
  } else {
    read_ -= n;
    dropped_ += n;
  }
  end_ = end;
}

}  // namespace zorv
