// The reading of 64-byte blocks for TokenSource, built once for each
// instruction set: token_source.cpp holds the baseline's (SSE2 on x86-64),
// token_source_avx2.cpp, built with -mavx2 -mpclmul, the one for processors
// that have AVX2 and PCLMUL. Everything here but TokenRun and the functions
// it declares is each including file's own, so that neither's code can
// stand in for the other's.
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
  size_t read;                 // where the next block begins in the text
  size_t dropped;              // what the text lost at its front, ever
  size_t blocks;               // starts kept, ever
  TokenSource::Start* starts;  // TokenSource::kKept of them
};

// Read the whole blocks of text from run.read on: with the baseline's
// instructions, and with AVX2 where the processor has it (HasAvx2).
void ReadBlocksBaseline(std::string_view text, TokenRun& run);
void ReadBlocksAvx2(std::string_view text, TokenRun& run);
bool HasAvx2();

namespace {  // NOLINT(build/namespaces): each including file's own

using State = TokenSource::State;

// One bit per byte of a block.
struct Masks {
  uint64_t quote = 0, backslash = 0;
};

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

// Strings and PrefixXor for each instruction set. Strings sets one bit per
// byte of the 64 at p for quotes and backslashes.
#if defined(__x86_64__)
struct Sse2 {
  static inline __attribute__((always_inline)) Masks Strings(const char* p) {
    Masks m;
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    auto bits = [](__m128i x) { return uint64_t(uint32_t(_mm_movemask_epi8(x))); };
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      m.quote |= bits(_mm_cmpeq_epi8(v, quote)) << (16 * i);
      m.backslash |= bits(_mm_cmpeq_epi8(v, backslash)) << (16 * i);
    }
    return m;
  }
  static uint64_t PrefixXor(uint64_t x) { return PrefixXorByShifts(x); }
};
#if defined(__AVX2__)
struct Avx2 {
  static inline __attribute__((always_inline)) Masks Strings(const char* p) {
    Masks m;
    const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
    auto bits = [](__m256i x) { return uint64_t(uint32_t(_mm256_movemask_epi8(x))); };
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      m.quote |= bits(_mm256_cmpeq_epi8(v, quote)) << (32 * i);
      m.backslash |= bits(_mm256_cmpeq_epi8(v, backslash)) << (32 * i);
    }
    return m;
  }
  // A carry-less product with all ones.
  static uint64_t PrefixXor(uint64_t x) {
    return uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, int64_t(x)), _mm_set1_epi8(-1), 0)));
  }
};
#endif
#else
struct Bytes {
  static Masks Strings(const char* p) {
    Masks m;
    for (int i = 0; i < 64; ++i) {
      if (p[i] == '"') m.quote |= uint64_t{1} << i;
      if (p[i] == '\\') m.backslash |= uint64_t{1} << i;
    }
    return m;
  }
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

// The bytes of the block that lie in a string, its opening quote included;
// moves state past the block.
template <typename Chars>
inline __attribute__((always_inline)) uint64_t InString(Masks m, State& state) {
  // Nine blocks in ten of a Jira answer hold no backslash.
  uint64_t quotes = m.backslash | state.escaped ? m.quote & ~Escaped(m.backslash, state.escaped) : m.quote;
  uint64_t inQuotes = Chars::PrefixXor(quotes);
  uint64_t inString = inQuotes ^ state.inString;
  // Flipped where the block holds an odd number of quotes: one xor from one
  // block to the next, not the whole product.
  state.inString ^= uint64_t(int64_t(inQuotes) >> 63);
  return inString;
}

template <typename Chars>
inline __attribute__((always_inline)) void ReadBlocks(std::string_view text, TokenRun& run) {
  TokenRun r = run;  // in locals, which no store to text's bytes may change
  for (; r.read + 64 <= text.size(); r.read += 64) {
    State before = r.state;
    // Only a block with bytes outside strings may hold a bracket.
    if (~InString<Chars>(Chars::Strings(text.data() + r.read), r.state)) {
      r.starts[r.blocks++ % TokenSource::kKept] = {r.dropped + r.read, before};
    }
  }
  run = r;
}

}  // namespace
}  // namespace zorv
