// Real mounts against Jira Cloud's search, tokens and busy servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <regex>

#include "tests/integration/answers.h"
#include "tests/integration/cloud_jira.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/mount_fixture.h"
#include "tests/integration/mount_util.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Names(size_t first, size_t last, const std::string& prefix = "C") {
  std::vector<std::string> names;
  for (size_t i = first; i <= last; ++i) names.push_back(prefix + "-" + std::to_string(i));
  names.insert(names.end(), {".", ".."});
  return names;
}

class CloudMountTest : public ::testing::Test {
 protected:
  CloudMountTest() : server_([this](const HttpRequest& r) { return cloud_(r); }) {}
  Env CloudEnv() {
    return {{"JIRA_ROOT", server_.Root()},
            {"JIRA_USER", "me@example.com"},
            {"JIRA_PASSWORD", "api-token-never-shown"},
            {"JIRA_PROJECT", "C"}};
  }

  CloudJira cloud_;
  FakeJira server_;
};

TEST_F(CloudMountTest, AFailedPageKeepsTheEarlierListing) {
  cloud_.SetIssues(150);
  MountedZorvfs mount(CloudEnv());
  ASSERT_TRUE(mount.Ok());
  EXPECT_EQ(List(mount.Path("current_sprint")), Names(1, 150));

  // The next listing's first page would bring new records; its second fails.
  cloud_.SetIssues(150, "N");
  cloud_.FailPageAt(100);
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(Contents(mount.Path("current_sprint/C-150/description")), "d150") << "the earlier records stay";
  EXPECT_EQ(StatErrno(mount.Path("current_sprint/N-1")), ENOENT) << "nothing of the failed listing is stored";
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_TRUE(std::regex_match(mount.Err(), std::regex("Get " + server_.Root() +
                                                       R"(rest/api/2/search/jql\?jql=[^ ]+&nextPageToken=[^ ]+: )"
                                                       "500 Internal Server Error: Internal server error\n")))
      << mount.Err();
  EXPECT_EQ(mount.Out(), "500\n");
}

TEST_F(CloudMountTest, CtrlCBetweenPagesEndsTheListing) {
  cloud_.SetIssues(250);
  cloud_.DelayLaterPages(60s);
  MountedZorvfs mount(CloudEnv());
  ASSERT_TRUE(mount.Ok());
  pid_t ls = Spawn({"ls", mount.Path("current_sprint")});
  ASSERT_TRUE(server_.WaitForRequests(3)) << "the 410, the first page and the second";
  kill(ls, SIGINT);
  EXPECT_NE(WaitFor(ls, 5s), -1) << "ls still waits after Ctrl-C";
  EXPECT_EQ(StatErrno(mount.Path("current_sprint/C-1")), ENOENT) << "the interrupted listing stored nothing";
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_TRUE(mount.Err().ends_with(": request interrupted\n")) << mount.Err();
  EXPECT_EQ(server_.RequestCount(), 3u);
}

TEST(TokenMount, BearerTokenIsNeverShown) {
  FakeJira server([](const HttpRequest&) {
    return Refusal(401, "Unauthorized", R"({"errorMessages":["You are not authenticated."]})");
  });
  MountedZorvfs mount({{"JIRA_ROOT", server.Root()}, {"JIRA_TOKEN", "pat-secret-NjY0MjE0ODk"}});
  ASSERT_TRUE(mount.Ok());
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(mount.Unmount(), 0);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer pat-secret-NjY0MjE0ODk");
  EXPECT_NE(mount.Err().find("401 Unauthorized: You are not authenticated."), std::string::npos) << mount.Err();
  EXPECT_EQ((mount.Out() + mount.Err()).find("pat-secret"), std::string::npos);
}

TEST(BusyServerMount, WaitsAsAskedOrFailsAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> retryAfter;
    bool listed;
  } cases[] = {{"Retry-After: 1", "1", true}, {"no Retry-After", std::nullopt, false}};
  for (const Case& c : cases) {
    std::atomic<int> served{0};
    FakeJira server([&](const HttpRequest&) {
      if (served++ > 0) return Json(R"({"issues":[{"key":"DO-1"}]})");
      Reply r = Json(R"({"errorMessages":["Rate limit exceeded."]})");
      r.status = 429;
      r.reason = "Too Many Requests";
      if (c.retryAfter) r.headers.push_back({"Retry-After", *c.retryAfter});
      return r;
    });
    MountedZorvfs mount({{"JIRA_ROOT", server.Root()}});
    ASSERT_TRUE(mount.Ok()) << c.name;
    int error = 0;
    auto names = List(mount.Path("current_sprint"), &error);
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    std::string search = "Get " + server.Root() + kSearchPath + ": 429 Too Many Requests";
    if (c.listed) {
      EXPECT_EQ(names, (std::vector<std::string>{"DO-1", ".", ".."})) << c.name;
      EXPECT_EQ(mount.Err(), search + ": waiting 1 s as the server asks, then asking again (1 of 3)\n") << c.name;
      EXPECT_EQ(mount.Out(), "") << c.name;
    } else {
      EXPECT_EQ(error, ENOENT) << c.name;
      EXPECT_EQ(mount.Err(), search + ": Rate limit exceeded.\n") << c.name;
      EXPECT_EQ(mount.Out(), "429\n") << c.name;
      EXPECT_EQ(served, 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorv::testing
