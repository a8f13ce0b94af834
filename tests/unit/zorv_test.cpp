#include "zorv.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(QueryEscape, EscapesAsAQueryComponent) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"sprint in openSprints() and project = 'DO'", "sprint+in+openSprints%28%29+and+project+%3D+%27DO%27"},
      {"a-b.c_d~e/f&g+h\xC3\xA9", "a-b.c_d~e%2Ff%26g%2Bh%C3%A9"},
      {"", ""},
      // Reserved and sub-delimiter characters are escaped too, "*" included.
      {"*!$,;:@?#[]", "%2A%21%24%2C%3B%3A%40%3F%23%5B%5D"},
      {"\"<>\\^`{|}%", "%22%3C%3E%5C%5E%60%7B%7C%7D%25"},
      {std::string("\0\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
      {"AZaz09", "AZaz09"},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryEscape(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace zorv
