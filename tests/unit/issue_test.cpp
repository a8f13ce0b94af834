#include <gtest/gtest.h>

#include <algorithm>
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

// Each key once, at the place where it first came, with its last record;
// nulls keep their places. Checked against a plain model of that rule over
// thousands of keys, so that the table grows many times and keys meet in
// its slots, with repeats before and after each growth.
TEST(KeyedIssues, EachKeyAtItsFirstPlaceWithItsLastRecord) {
  auto record = [](const std::string& key, int version) {
    Issue draft;
    draft.Key = key;
    std::string description = std::to_string(version);
    draft.Fields.Description = description;
    return MakeIssue(draft);
  };
  for (size_t keys : {1, 15, 16, 17, 1000, 5000}) {
    std::vector<IssueRef> in;
    for (size_t i = 0; i < 3 * keys; ++i) {
      // A key's repeats come later, some far after many other keys.
      size_t k = i < keys ? i : (i * 7919) % keys;
      in.push_back(i % 97 == 5 ? nullptr : record("K-" + std::to_string(k), static_cast<int>(i)));
    }
    // The model: a linear search of what was kept so far.
    std::vector<IssueRef> want;
    for (const IssueRef& issue : in) {
      auto same = std::find_if(want.begin(), want.end(), [&](const IssueRef& w) { return w && issue && w->Key == issue->Key; });
      if (issue && same != want.end()) {
        *same = issue;
      } else {
        want.push_back(issue);
      }
    }
    KeyedIssues keyed;
    for (const IssueRef& issue : in) keyed.Add(issue);
    EXPECT_EQ(keyed.Keys(), static_cast<size_t>(std::count_if(want.begin(), want.end(), [](auto& w) { return w != nullptr; })))
        << keys << " keys";
    std::vector<IssueRef> got = keyed.Take();
    EXPECT_EQ(got, want) << keys << " keys";
  }
}

}  // namespace
}  // namespace zorv
