#include <gtest/gtest.h>

#include "cmd/zorvfs/flags.h"
#include "cmd/zorvfs/logger.h"
#include "cmd/zorvfs/mountpoint.h"
#include "cmd/zorvfs/root_warning.h"

namespace zorv {
namespace {

TEST(ParseFlags, CommandLineTable) {
  const std::string usage = "Usage of ./zorvfs:\n";
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // empty: parsing goes on
    std::vector<std::string> positional;
  } cases[] = {
      {{}, "", {}},
      {{"mnt"}, "", {"mnt"}},
      {{"mnt", "-x", "--help"}, "", {"mnt", "-x", "--help"}},
      {{"-h"}, usage, {}},
      {{"-help"}, usage, {}},
      {{"--help"}, usage, {}},
      {{"--help=yes", "mnt"}, usage, {}},
      {{"-h=1"}, usage, {}},
      {{"-x", "mnt"}, "flag provided but not defined: -x\n" + usage, {}},
      {{"--verbose=3"}, "flag provided but not defined: -verbose\n" + usage, {}},
      {{"-a=b=c"}, "flag provided but not defined: -a\n" + usage, {}},
      {{"---x"}, "bad flag syntax: ---x\n" + usage, {}},
      {{"-=x"}, "bad flag syntax: -=x\n" + usage, {}},
      {{"--=x"}, "bad flag syntax: --=x\n" + usage, {}},
      {{"--", "-h"}, "", {"-h"}},
      {{"--", "--", "mnt"}, "", {"--", "mnt"}},
      {{"-", "mnt"}, "", {"-", "mnt"}},
      {{"", "-h"}, "", {"", "-h"}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseFlags("./zorvfs", c.args);
    std::string joined;
    for (auto& a : c.args) joined += "[" + a + "]";
    if (c.failure.empty()) {
      ASSERT_TRUE(parsed) << joined;
      EXPECT_EQ(*parsed, c.positional) << joined;
    } else {
      ASSERT_FALSE(parsed) << joined;
      EXPECT_EQ(parsed.error().Text, c.failure) << joined;
    }
  }
}

TEST(FatalLine, PrefixesLocalTimeAndEndsWithOneNewline) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::time_t when = 1798761600 + 3 * 3600 + 4 * 60 + 5;  // 2027-01-01 03:04:05 UTC
  EXPECT_EQ(FatalLine("Usage:\n  zorvfs MOUNTPOINT", when), "2027/01/01 03:04:05 Usage:\n  zorvfs MOUNTPOINT\n");
  EXPECT_EQ(FatalLine("Mount fail: x\n", when), "2027/01/01 03:04:05 Mount fail: x\n");
}

TEST(AbsolutePath, CleansAndResolvesAgainstCwd) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"mnt", "/home/u/mnt"},       {"./mnt/", "/home/u/mnt"}, {"../x//y/.", "/home/x/y"},
               {"/abs/../m", "/m"},          {"/", "/"},                 {"../../../..", "/"},
               {".", "/home/u"}};
  for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.path, "/home/u"), c.want) << c.path;
}

TEST(FindFuseMount, PicksTheNewestFuseMountAtThePath) {
  std::string info =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "90 22 0:50 / /tmp/m\\040x rw,nosuid,nodev - fuse.zorvfs zorvfs rw,user_id=0\n"
      "91 22 0:51 / /tmp/m\\040x rw,nosuid,nodev shared:7 - fuse.zorvfs zorvfs rw\n"
      "92 22 0:52 / /tmp/other rw - fuse.zorvfs zorvfs rw\n";
  auto found = FindFuseMount(info, "/tmp/m x");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 91);
  EXPECT_FALSE(FindFuseMount(info, "/proc"));
  EXPECT_TRUE(HasMount(info, 92));
  EXPECT_FALSE(HasMount(info, 9));
}

TEST(RootWarning, NamesTheFaultAndWhatTheListingWillDo) {
  const std::string listing = "listing current_sprint will ";
  struct Case {
    std::string root;
    std::optional<std::string> warning;
  } cases[] = {
      {"http://jira.example.com/", std::nullopt},
      {"HTTPS://jira.example.com:8443/jira/", std::nullopt},
      {"", "warning: JIRA_ROOT is not set: " + listing + "fail with unsupported protocol scheme \"\""},
      {"jira.example.com:8080/",
       "warning: JIRA_ROOT \"jira.example.com:8080/\" has no http or https scheme: " + listing +
           "fail with unsupported protocol scheme \"jira.example.com\""},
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
                                    "decimal number between 0 and 65535"},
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
    EXPECT_EQ(RootWarning(c.root), c.warning) << c.root;
  }
}

}  // namespace
}  // namespace zorv
