// Search answers as the fake Jira sends them in the mount tests.
#pragma once

#include <string>
#include <vector>

namespace zorv::testing {

// The search a listing of the default sprint sends, relative to JIRA_ROOT.
inline const std::string kSearchPath =
    "rest/api/2/search?fields=*all&maxResults=1000&jql=sprint+in+openSprints%28%29+and+project+%3D+%27DO%27";

// One issue with the members the tree keeps, and some nested members of the
// same names ("description") that it must not take.
inline std::string IssueJson(const std::string& key, const std::string& description) {
  return R"({"key":")" + key +
         R"(","fields":{"issuetype":{"name":"Task","description":"not this"},)"
         R"("project":{"id":"1","key":"DO"},"summary":"S","status":{"description":"nor this"},"description":")" +
         description + R"("}})";
}

inline std::string Answer(const std::vector<std::string>& issues) {
  std::string body = R"({"startAt":0,"maxResults":1000,"issues":[)";
  for (size_t i = 0; i < issues.size(); ++i) body += (i ? "," : "") + issues[i];
  return body + "]}";
}

}  // namespace zorv::testing
