// The reading of 64-byte blocks for TokenSource, built once for each
// instruction set: token_source.cpp holds the baseline's (SSE2 on x86-64),
// token_source_avx2.cpp, built with -mavx2, the one for processors that
// have AVX2, PCLMUL and POPCNT, which does the same in half the time.
// Everything here but TokenRun and the functions it declares is each
// including file's own, so that neither's code can stand in for the
// other's.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/token_source.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zorv {

// What reading whole blocks carries from one to the next.
struct TokenRun {
  TokenSource::State state;
  size_t read, end;
  int depth;
};

// Read the whole blocks of text from run.read on: with the baseline's
// instructions, and with AVX2 where the processor has it (HasAvx2).
void ReadBlocksBaseline(std::string_view text, TokenRun& run);
void ReadBlocksAvx2(std::string_view text, TokenRun& run);
bool HasAvx2();

namespace {  // NOLINT(build/namespaces): each including file's own

using State = TokenSource::State;
using Block = TokenSource::Block;
using Run = TokenRun;

struct Masks {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

// The bits set in x, where the instruction set has no popcnt.
inline int CountBits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return int((x * 0x0101010101010101ULL) >> 56);
}

// Bit i is the xor of bits 0..i: 1 from an opening quote up to, not
// including, its closing one.
inline uint64_t PrefixXorByShifts(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Classify, Count and PrefixXor for each instruction set. Classify sets one
// bit per byte of the 64 at p: quotes, backslashes, { and [, and } and ].
// '[' and ']' differ from '{' and '}' in the bit 0x20 alone.
#if defined(__x86_64__)
struct Sse2 {
  static inline __attribute__((always_inline)) Masks Classify(const char* p) {
    Masks m;
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lower = _mm_set1_epi8(0x20),
                  open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    auto bits = [](__m128i x) { return uint64_t(uint32_t(_mm_movemask_epi8(x))); };
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      __m128i folded = _mm_or_si128(v, lower);
      __m128i opens = _mm_cmpeq_epi8(folded, open), closes = _mm_cmpeq_epi8(folded, close);
      int shift = 16 * i;
      m.quote |= bits(_mm_cmpeq_epi8(v, quote)) << shift;
      m.backslash |= bits(_mm_cmpeq_epi8(v, backslash)) << shift;
      m.open |= bits(opens) << shift;
      m.close |= bits(closes) << shift;
    }
    return m;
  }
  static int Count(uint64_t x) { return CountBits(x); }
  static uint64_t PrefixXor(uint64_t x) { return PrefixXorByShifts(x); }
};
#if defined(__AVX2__)
struct Avx2 {
  static inline __attribute__((always_inline)) Masks Classify(const char* p) {
    Masks m;
    const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'), lower = _mm256_set1_epi8(0x20),
                  open = _mm256_set1_epi8('{'), close = _mm256_set1_epi8('}');
    auto bits = [](__m256i x) { return uint64_t(uint32_t(_mm256_movemask_epi8(x))); };
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      __m256i folded = _mm256_or_si256(v, lower);
      __m256i opens = _mm256_cmpeq_epi8(folded, open), closes = _mm256_cmpeq_epi8(folded, close);
      int shift = 32 * i;
      m.quote |= bits(_mm256_cmpeq_epi8(v, quote)) << shift;
      m.backslash |= bits(_mm256_cmpeq_epi8(v, backslash)) << shift;
      m.open |= bits(opens) << shift;
      m.close |= bits(closes) << shift;
    }
    return m;
  }
  static int Count(uint64_t x) { return __builtin_popcountll(x); }
  // Bit i is the xor of bits 0..i: a carry-less product with all ones.
  static uint64_t PrefixXor(uint64_t x) {
    return uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, int64_t(x)), _mm_set1_epi8(-1), 0)));
  }
};
#endif
#else
struct Bytes {
  static Masks Classify(const char* p) {
    Masks m;
    for (int i = 0; i < 64; ++i) {
      char c = p[i];
      uint64_t bit = uint64_t{1} << i;
      if (c == '"') m.quote |= bit;
      if (c == '\\') m.backslash |= bit;
      if ((c | 0x20) == '{') m.open |= bit;
      if ((c | 0x20) == '}') m.close |= bit;
    }
    return m;
  }
  static int Count(uint64_t x) { return CountBits(x); }
  static uint64_t PrefixXor(uint64_t x) { return PrefixXorByShifts(x); }
};
#endif

// The bytes that an odd run of backslashes precedes; escaped carries the
// run that the block's end cuts (simdjson's find_escaped_branchless).
inline uint64_t Escaped(uint64_t backslash, uint64_t& escaped) {
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  backslash &= ~escaped;
  uint64_t followsEscape = backslash << 1 | escaped;
  uint64_t oddStarts = backslash & ~kEven & ~followsEscape;
  uint64_t sequencesOnEven;
  escaped = __builtin_add_overflow(oddStarts, backslash, &sequencesOnEven) ? 1 : 0;
  return (kEven ^ (sequencesOnEven << 1)) & followsEscape;
}

// Just past the highest bit of mask, counted from base; 0 for none.
inline size_t PastLast(uint64_t mask, size_t base) { return mask ? base + 64 - __builtin_clzll(mask) : 0; }

// Reads the 64 bytes at block.
template <typename Chars>
inline __attribute__((always_inline)) Block Structurals(const char* block, State& state) {
  Masks m = Chars::Classify(block);
  uint64_t quotes = m.quote & ~Escaped(m.backslash, state.escaped);
  uint64_t inString = Chars::PrefixXor(quotes) ^ state.inString;
  state.inString = uint64_t(int64_t(inString) >> 63);
  return {m.open & ~inString, m.close & ~inString};
}

template <typename Chars>
inline __attribute__((always_inline)) void ReadBlocks(std::string_view text, Run& run) {
  Run r = run;  // in locals, which no store to text's bytes may change
  for (; r.read + 64 <= text.size(); r.read += 64) {
    Block b = Structurals<Chars>(text.data() + r.read, r.state);
    if (b.open | b.close) r.end = PastLast(b.open | b.close, r.read);
    r.depth += Chars::Count(b.open) - Chars::Count(b.close);
  }
  run = r;
}

}  // namespace
}  // namespace zorv
