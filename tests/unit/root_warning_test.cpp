#include "root_warning.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/zorvfs/zorvfs.h"

namespace zorv {
namespace {

TEST(RootWarning, NamesTheFaultAndWhatTheListingWillDo) {
  const std::string listing = "listing current_sprint will ";
  struct Case {
    std::string root;
    std::optional<std::string> warning;
  } cases[] = {
      {"http://jira.example.com/", std::nullopt},
      {"HTTPS://jira.example.com:8443/jira/", std::nullopt},
      {"", "warning: JIRA_ROOT is not set: " + listing + "fail with unsupported protocol scheme \"\""},
      {"jira.example.com:8080/", "warning: JIRA_ROOT \"jira.example.com:8080/\" has no http or https scheme: " +
                                     listing + "fail with unsupported protocol scheme \"jira.example.com\""},
      {"jira.example.com/", "warning: JIRA_ROOT \"jira.example.com/\" has no http or https scheme: " + listing +
                                "fail with unsupported protocol scheme \"\""},
      {"ftp://host/", "warning: JIRA_ROOT \"ftp://host/\" has no http or https scheme: " + listing +
                          "fail with unsupported protocol scheme \"ftp\""},
      {"://host/", "warning: JIRA_ROOT \"://host/\" has no http or https scheme: " + listing +
                       "fail with parse ://host/rest/api/2/search?...: missing protocol scheme"},
      // A host and port without a scheme read as a path whose first segment
      // holds a colon, which does not parse.
      {"127.0.0.1:8080/", "warning: JIRA_ROOT \"127.0.0.1:8080/\" has no http or https scheme: " + listing +
                              "fail with parse 127.0.0.1:8080/rest/api/2/search?...: first path segment in URL cannot "
                              "contain colon"},
      {"http://127.0.0.1:8080", "warning: JIRA_ROOT \"http://127.0.0.1:8080\" does not end with \"/\": " + listing +
                                    "fail with parse http://127.0.0.1:8080rest/api/2/search?...: Port number was not a "
                                    "decimal number between 0 and 65535 (JIRA_ROOT does not end with \"/\")"},
      {"http://me:pa/ss@host:1/", "warning: JIRA_ROOT \"http://me:xxxxx@host:1/\" does not parse as a URL: " + listing +
                                      "fail with parse http://me:xxxxx@host:1/rest/api/2/search?...: Port number was "
                                      "not a decimal number between 0 and 65535"},
      {"http://host/jira", "warning: JIRA_ROOT \"http://host/jira\" does not end with \"/\": " + listing +
                               "request \"http://host/jirarest/api/2/search?...\""},
      // The password never shows, and control bytes cannot split the line.
      {"https://me:s3cret@host/jira", "warning: JIRA_ROOT \"https://me:xxxxx@host/jira\" does not end with \"/\": " +
                                          listing + "request \"https://me:xxxxx@host/jirarest/api/2/search?...\""},
      {"http://host/\njira", "warning: JIRA_ROOT \"http://host/\\njira\" does not end with \"/\": " + listing +
                                 "fail with parse http://host/\\njirarest/api/2/search?...: net/url: invalid control "
                                 "character in URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RootWarning(c.root, kSprintDir), c.warning) << c.root;
  }
}

}  // namespace
}  // namespace zorv
