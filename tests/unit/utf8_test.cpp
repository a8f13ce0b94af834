#include "internal/utf8.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(ScrubUtf8, ReplacesEachBadByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong in three bytes
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},                                          // the first three-byte character
      {"\xF0\x80\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong in four bytes
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                                          // just below the surrogates
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(ScrubUtf8(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace zorv
