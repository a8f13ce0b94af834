#include "internal/json_unescape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorv {
namespace {

// Every way of unescaping, and the check alone, read every string alike:
// the same text, or the same refusal; what is written stays within the room
// of the escaped string.
TEST(Unescape, BothWaysGiveTheSameText) {
  const std::string run(40, 'r');
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> text;  // nothing where an escape is broken
  } cases[] = {
      {"no escape", "plain text", "plain text"},
      {"an empty string", "", ""},
      {"the letters", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {"long runs between escapes", run + "\\n" + run + "\\n" + run, run + "\n" + run + "\n" + run},
      {"two bytes", R"(caf\u00e9)", "caf\xc3\xa9"},
      {"three bytes", R"(\u20AC5)", "\xe2\x82\xac" "5"},
      {"a surrogate pair", R"(\ud83d\ude00!)", "\xf0\x9f\x98\x80!"},
      {"a high surrogate alone", R"(\ud83dx)", "\xef\xbf\xbdx"},
      {"a low surrogate alone", R"(\ude00)", "\xef\xbf\xbd"},
      {"a high surrogate, then no low one", R"(\ud83d\u0041)", "\xef\xbf\xbd" "A"},
      {"a NUL", R"(a\u0000b)", std::string("a\0b", 3)},
      {"an unknown letter", R"(a\xb)", std::nullopt},
      {"a backslash at the end", R"(ab\)", std::nullopt},
      {"four digits cut", R"(\u12)", std::nullopt},
      {"a digit that is none", R"(\u12g4)", std::nullopt},
      {"a pair whose low half is broken", R"(\ud83d\u12g4)", std::nullopt},
      {"an escaped backslash, then a u", R"(\\u0041)", "\\u0041"},
  };
  for (const Case& c : cases) {
    std::string once;
    bool ok = Unescape(c.raw, &once);
    EXPECT_EQ(ok, c.text.has_value()) << c.name;
    EXPECT_EQ(Unescape(c.raw, nullptr), c.text.has_value()) << c.name;
    // Written into room of the raw string's size, and one byte past it that must stay.
    std::string into(c.raw.size() + 1, '#');
    size_t written = UnescapeInto(c.raw, into.data());
    EXPECT_EQ(EscapesAreSound(c.raw), c.text.has_value()) << c.name;
    if (!c.text) {
      EXPECT_EQ(written, kBrokenEscape) << c.name;
      continue;
    }
    EXPECT_EQ(once, *c.text) << c.name;
    ASSERT_EQ(written, c.text->size()) << c.name;
    EXPECT_EQ(into.substr(0, written), *c.text) << c.name;
    EXPECT_EQ(into.back(), '#') << c.name;
  }
}

}  // namespace
}  // namespace zorv
