#include "internal/token_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/body_pool.h"

namespace zorv {
namespace {

std::vector<uint32_t> Offsets(const TokenIndex& index) {
  return std::vector<uint32_t>(index.Tokens(), index.Tokens() + index.Count());
}

// The offsets of a text's tokens (brackets, colons, commas and the first
// byte of every scalar), then two sentinels at its end; a second, larger
// text reuses the index without leaving the first one's tokens behind.
TEST(TokenIndex, FindsEveryTokenAndEndsWithSentinels) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {"an object", R"({"a":1})", {0, 1, 4, 5, 6}},
      {"blanks between", " [ 1 , \"x\" ] ", {1, 3, 5, 7, 11}},
      {"a string holding brackets and escapes", R"(["{\"]"])", {0, 1, 7}},
      {"nested, larger than the first", R"({"issues":[{"key":"DO-1"},{"key":"DO-22"}],"total":2})",
       {0, 1, 9, 10, 11, 12, 17, 18, 24, 25, 26, 27, 32, 33, 40, 41, 42, 43, 50, 51, 52}},
  };
  TokenIndex index;
  for (const Case& c : cases) {
    std::string text = c.text;
    text.reserve(text.size() + kBodyPadding);
    ASSERT_EQ(index.Index(text), simdjson::SUCCESS) << c.name;
    EXPECT_EQ(Offsets(index), c.offsets) << c.name;
    EXPECT_EQ(index.Tokens()[index.Count()], text.size()) << c.name;
    EXPECT_EQ(index.Tokens()[index.Count() + 1], text.size()) << c.name;
  }
}

// What the first stage refuses it says, and an index freed after a refusal
// is made anew by the next text.
TEST(TokenIndex, RefusesWhatTheFirstStageRefuses) {
  struct Case {
    const char* name;
    std::string text;
    simdjson::error_code error;
  } cases[] = {
      {"blanks only", "  \n", simdjson::EMPTY},
      {"a string left open", R"({"a":"b)", simdjson::UNCLOSED_STRING},
      {"a control character in a string", std::string("[\"a\x01\"]"), simdjson::UNESCAPED_CHARS},
  };
  TokenIndex index;
  for (const Case& c : cases) {
    std::string text = c.text;
    text.reserve(text.size() + kBodyPadding);
    EXPECT_EQ(index.Index(text), c.error) << c.name;
    index.Release();
    std::string good = "[1]";
    good.reserve(good.size() + kBodyPadding);
    ASSERT_EQ(index.Index(good), simdjson::SUCCESS) << c.name;
    EXPECT_EQ(Offsets(index), (std::vector<uint32_t>{0, 1, 2})) << c.name;
  }
}

}  // namespace
}  // namespace zorv
