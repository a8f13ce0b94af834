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

TEST(SprintQuery, ProjectWrittenAsAJqlString) {
  struct Case {
    const char* name;
    std::string project;
    std::string query;
  } cases[] = {
      {"unset keeps the query as it always was", "", "sprint in openSprints() and project = 'DO'"},
      {"plain key", "ABC", "sprint in openSprints() and project = 'ABC'"},
      {"quote cannot end the string", "A' or project = 'B",
       R"(sprint in openSprints() and project = 'A\' or project = \'B')"},
      {"backslash cannot escape the closing quote", "A\\", R"(sprint in openSprints() and project = 'A\\')"},
      {"both", "'\\'", R"(sprint in openSprints() and project = '\'\\\'')"},
      {"double quotes and blanks stay", "My \"Team\"", "sprint in openSprints() and project = 'My \"Team\"'"},
      {"non-ASCII stays", "\xC3\x89QUIPE", "sprint in openSprints() and project = '\xC3\x89QUIPE'"},
  };
  for (const Case& c : cases) {
    auto query = SprintQuery(c.project);
    ASSERT_TRUE(query) << c.name << ": " << query.error().Text;
    EXPECT_EQ(*query, c.query) << c.name;
  }
}

TEST(SprintQuery, RefusesControlCharacters) {
  struct Case {
    const char* name;
    std::string project;
    std::string error;
  } cases[] = {
      {"newline", "DO\nproject = X",
       R"(JIRA_PROJECT "DO\nproject = X" holds a control character: give the project key alone)"},
      {"carriage return", "DO\r", R"(JIRA_PROJECT "DO\r" holds a control character: give the project key alone)"},
      {"tab", "D\tO", R"(JIRA_PROJECT "D\tO" holds a control character: give the project key alone)"},
      {"escape", "\x1b[2J", R"(JIRA_PROJECT "\x1b[2J" holds a control character: give the project key alone)"},
      {"delete", "DO\x7f", R"(JIRA_PROJECT "DO\x7f" holds a control character: give the project key alone)"},
      {"C1 control in UTF-8", "DO\xC2\x85",
       R"(JIRA_PROJECT "DO\u0085" holds a control character: give the project key alone)"},
  };
  for (const Case& c : cases) {
    auto query = SprintQuery(c.project);
    ASSERT_FALSE(query) << c.name;
    EXPECT_EQ(query.error().Text, c.error) << c.name;
  }
}

}  // namespace
}  // namespace zorv
