#include "internal/token_source.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "internal/token_blocks.h"

namespace zorv {
namespace {

// What the first stage makes of text, byte by byte: a backslash escapes the
// next byte, inside strings or not; an unescaped quote opens or closes a
// string; what counts are the brackets outside strings.
struct Reference {
  size_t end = 0;  // just past the last bracket outside strings
  bool inString = false, escaped = false;

  void Read(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
      char c = text[i];
      bool isEscaped = escaped;
      escaped = c == '\\' && !isEscaped;
      if (c == '"' && !isEscaped) {
        inString = !inString;
      } else if (!inString && (c == '{' || c == '}' || c == '[' || c == ']')) {
        end = i + 1;
      }
    }
  }
};

TEST(TokenSource, FindsTheLastBracketOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    size_t end;
  };
  std::string pad(61, ' ');
  const Case cases[] = {
      {"an issue that goes on", R"({"issues":[{"key":"DO-1)", 12},
      {"brackets in a string", R"({"a":"x}]{)", 1},
      {"an escaped quote keeps the string open", R"({"a":["x\"]})", 6},
      {"an escaped backslash does not", R"({"a":["x\\"]})", 13},
      {"a value that ended", R"({"a":[1,2]} )", 11},
      {"a cut number", R"({"a":[12)", 6},
      {"nothing structural", R"(  "text)", 0},
      // The escape and the quote it escapes stand in two blocks.
      {"an escape across blocks", "{\"" + pad + "\\\"[", 1},
      {"an even run across blocks", "{\"" + pad + "\\\\\"[", 67},
  };
  for (const Case& c : cases) {
    TokenSource tokens;
    tokens.Read(c.text);
    EXPECT_EQ(tokens.End(), c.end) << c.name;
    // The same in pieces of one byte.
    TokenSource bytes;
    for (size_t n = 1; n <= c.text.size(); ++n) bytes.Read(std::string_view(c.text).substr(0, n));
    EXPECT_EQ(bytes.End(), c.end) << c.name;
  }
}

// Random texts of the characters that matter, read in random pieces, with
// their front dropped where a window's reading would drop it: at a byte
// outside any string that no backslash escapes. The answers agree with a
// reading of every byte.
TEST(TokenSource, AgreesWithAByteByByteReadingInAnyPieces) {
  std::mt19937 random(7);
  const char alphabet[] = "\"\\{}[],:a ";
  for (int round = 0; round < 2000; ++round) {
    std::string all(std::uniform_int_distribution<size_t>(0, 400)(random), ' ');
    for (char& c : all) c = alphabet[random() % (sizeof alphabet - 1)];
    TokenSource tokens;
    Reference reference;
    std::string text;               // what is held
    std::vector<Reference> before;  // the reading before each byte held
    size_t given = 0;
    while (given < all.size()) {
      size_t piece = std::min(all.size() - given, std::uniform_int_distribution<size_t>(1, 150)(random));
      for (size_t i = 0; i < piece; ++i) {
        before.push_back(reference);
        text += all[given + i];
        reference.Read(text, text.size() - 1);
      }
      given += piece;
      tokens.Read(text);
      ASSERT_EQ(tokens.End(), reference.end) << all << " at " << given;
      std::vector<size_t> drops;
      for (size_t n = 1; n < text.size(); ++n) {
        if (!before[n].inString && !before[n].escaped) drops.push_back(n);
      }
      if (drops.empty() || random() % 2) continue;
      size_t n = drops[random() % drops.size()];
      tokens.Drop(n);
      text.erase(0, n);
      before.erase(before.begin(), before.begin() + n);
      // The reading from n on.
      reference = Reference();
      before.clear();
      for (size_t i = 0; i < text.size(); ++i) {
        before.push_back(reference);
        reference.Read(text.substr(0, i + 1), i);
      }
      tokens.Read(text);
      ASSERT_EQ(tokens.End(), reference.end) << all << " dropped " << n << " at " << given;
    }
  }
}

// Each processor reads the blocks with the instructions it has; both
// readings agree, also where this machine uses only one of them.
TEST(TokenSource, TheInstructionSetsAgree) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 random(11);
  const char alphabet[] = "\"\\{}[],:a ";
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<size_t>(0, 1000)(random), ' ');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    std::array<TokenSource::Start, TokenSource::kKept> baselineStarts{}, avx2Starts{};
    TokenRun baseline{{}, 0, 0, 0, baselineStarts.data()}, avx2{{}, 0, 0, 0, avx2Starts.data()};
    ReadBlocksBaseline(text, baseline);
    ReadBlocksAvx2(text, avx2);
    ASSERT_EQ(baseline.read, avx2.read) << text;
    ASSERT_EQ(baseline.blocks, avx2.blocks) << text;
    ASSERT_EQ(baseline.state.inString, avx2.state.inString) << text;
    ASSERT_EQ(baseline.state.escaped, avx2.state.escaped) << text;
    for (size_t k = 0; k < TokenSource::kKept; ++k) {
      ASSERT_EQ(baselineStarts[k].at, avx2Starts[k].at) << text;
      ASSERT_EQ(baselineStarts[k].state.inString, avx2Starts[k].state.inString) << text;
      ASSERT_EQ(baselineStarts[k].state.escaped, avx2Starts[k].state.escaped) << text;
    }
  }
}

}  // namespace
}  // namespace zorv
