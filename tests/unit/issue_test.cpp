#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorv.h"

namespace zorv {
namespace {

// The texts by name, as a user of the record reads them.
std::vector<std::string_view> TextsByName(const Issue& i) {
  const IssueFields& f = i.Fields;
  return {i.Key, f.IssueType.Name, f.Project.ID, f.Project.Key, f.Summary, f.Description};
}

TEST(MakeIssue, CopiesEveryTextAndOutlivesWhatTheDraftViewed) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  } cases[] = {
      {"all set", {"DO-7", "Bug", "10000", "DO", "Fix it", "line 1\nline 2"}},
      {"all empty", {"", "", "", "", "", ""}},
      {"some empty", {"DO-1", "", "1", "", "", "d"}},
      {"NULs and a large text",
       {std::string("a\0b", 3), "T", "2", "P", std::string(1, '\0'), std::string(1 << 20, 'x')}},
  };
  for (const Case& c : cases) {
    IssueRef issue;
    {
      std::vector<std::string> source = c.texts;
      Issue draft;
      draft.Key = source[0];
      draft.Fields.IssueType.Name = source[1];
      draft.Fields.Project.ID = source[2];
      draft.Fields.Project.Key = source[3];
      draft.Fields.Summary = source[4];
      draft.Fields.Description = source[5];
      issue = MakeIssue(draft);
      for (std::string& s : source) s.assign(s.size(), '#');  // the record must not see this
    }
    ASSERT_TRUE(issue) << c.name;
    std::vector<std::string_view> got = TextsByName(*issue);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.texts[i]) << c.name << ", field " << i;
  }
}

TEST(MakeIssue, TextsLiveAsLongAsAnyReference) {
  Issue draft;
  draft.Key = "DO-9";
  draft.Fields.Description = "kept";
  IssueRef issue = MakeIssue(draft);
  // An open file holds the description alone, aliasing the record.
  std::shared_ptr<const std::string_view> description(issue, &issue->Fields.Description);
  std::weak_ptr<const Issue> watch = issue;
  issue.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(*description, "kept");
  description.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zorv
