#include "cmd/zorvfs/sprint_query.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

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
