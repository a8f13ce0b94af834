// Real mounts against Jira Cloud's search, tokens and busy servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>

#include "tests/integration/answers.h"
#include "tests/integration/cloud_jira.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/mount_fixture.h"
#include "tests/integration/mount_util.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

// The listing expected for keys first to last, in number order with the dot entries at the end:
// Names(1, 2) gives C-1, C-2, ., .. and the tests compare it whole, order included.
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

  // Declared before server_, which is therefore destroyed first and joins its threads; the handler
  // running on them uses cloud_ to the end.
  CloudJira cloud_;
  FakeJira server_;
};

// With the bulk fetch refused the client pages through the search itself: 150 issues at 100 a page
// take two pages, at offsets 0 and 100. The second listing gets a good first page and a failing
// second one, and must change nothing.
TEST_F(CloudMountTest, AFailedPageKeepsTheEarlierListing) {
  cloud_.SetIssues(150);
  cloud_.RefuseBulk(404);
  MountedZorvfs mount(CloudEnv());
  ASSERT_TRUE(mount.Ok());
  EXPECT_EQ(List(mount.Path("current_sprint")), Names(1, 150));

  // The next listing's first page would bring new records; its second fails.
  cloud_.SetIssues(150, "N");
  // The offset is where a page starts, so 100 hits the second page and lets the first, N-1 to
  // N-100, succeed.
  cloud_.FailPageAt(100);
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  // The server no longer has a C key, so this text can only come from what the first listing
  // stored.
  EXPECT_EQ(Contents(mount.Path("current_sprint/C-150/description")), "d150") << "the earlier records stay";
  // N-1 came with the page that succeeded; finding it would mean that pages are stored before the
  // whole listing is in.
  EXPECT_EQ(StatErrno(mount.Path("current_sprint/N-1")), ENOENT) << "nothing of the failed listing is stored";
  EXPECT_EQ(mount.Unmount(), 0);
  // regex_match takes the whole output, so this also checks that no other line is printed; the
  // token in the URL shows that it was the second page that failed.
  EXPECT_TRUE(std::regex_match(mount.Err(), std::regex("Get " + server_.Root() +
                                                       R"(rest/api/2/search/jql\?jql=[^ ]+&nextPageToken=[^ ]+: )"
                                                       "500 Internal Server Error: Internal server error\n")))
      << mount.Err();
  EXPECT_EQ(mount.Out(), "500\n");
}

// Ctrl-C ends every request in flight at once and sends nothing further:
// between pages of a server without the bulk fetch, and while the bulk
// fetches of a large sprint run at once.
TEST(CloudMount, CtrlCEndsTheListing) {
  struct Case {
    const char* name;
    bool bulk;
    size_t requests;  // by the time Ctrl-C comes, and in all
    const char* ends;
  } cases[] = {
      {"between pages", false, 7, "rest/api/2/search/jql?"},
      {"while bulk fetches run", true, 6, "rest/api/2/issue/bulkfetch: request interrupted\n"},
  };
  for (const Case& c : cases) {
    CloudJira cloud;
    // 250 issues make three bulk fetches of at most 100 keys (100, 100 and 50), while the keys
    // alone fit one page of 5000.
    cloud.SetIssues(250);
    // A delay of 60 s is far past the limits below, so ls can end in time only through the
    // interrupt. The server does not sit it out either: its destructor sets stopping_, which Pause
    // watches.
    if (c.bulk) {
      cloud.DelayBulk(60s);
    } else {
      cloud.RefuseBulk(404);
      // Only offsets above 0 are delayed: the first page and the keys come at once, and the second
      // page is left hanging.
      cloud.DelayLaterPages(60s);
    }
    FakeJira server([&](const HttpRequest& r) { return cloud(r); });
    MountedZorvfs mount({{"JIRA_ROOT", server.Root()}, {"JIRA_USER", "u"}, {"JIRA_PASSWORD", "p"}});
    ASSERT_TRUE(mount.Ok()) << c.name;
    pid_t ls = Spawn({"ls", mount.Path("current_sprint")});
    // The 410, a page, the keys and the three bulk fetches (refused, then
    // the second page, without the bulk fetch).
    ASSERT_TRUE(server.WaitForRequests(c.requests)) << c.name;
    // Requests are counted as they arrive, before their answer, so this pause lets the client
    // settle into waiting and lets a surplus request show in the count at the end.
    std::this_thread::sleep_for(100ms);
    auto sent = std::chrono::steady_clock::now();
    kill(ls, SIGINT);
    EXPECT_NE(WaitFor(ls, 5s), -1) << c.name << ": ls still waits after Ctrl-C";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << c.name;
    EXPECT_EQ(StatErrno(mount.Path("current_sprint/C-1")), ENOENT) << c.name << ": the listing stored nothing";
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    const std::string err = mount.Err();
    EXPECT_TRUE(err.find(c.ends) != std::string::npos) << c.name << ": " << err;
    EXPECT_TRUE(err.ends_with(": request interrupted\n")) << c.name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    // Read after the unmount, so a request sent by the stat above or while unmounting would count
    // too.
    EXPECT_EQ(server.RequestCount(), c.requests) << c.name << ": nothing is sent after Ctrl-C";
  }
}

// A page token is part of the next page's URL. One past 64 KiB ends the
// listing before it is sent; a shorter one is followed, and the lines that
// quote its URL are cut as every line is.
TEST(CloudTokenMount, LongPageTokensMakeNoLongLines) {
  // 60 << 10 is 61440 bytes, under the 65536 of 64 KiB, so that token is followed; 900 << 10 and 4
  // << 20 are over it and end the listing after two requests.
  struct Case {
    const char* name;
    size_t tokenSize;
    int status;  // of the page the token names
    std::string says;
    int requests;  // the 410, the first page, then (the first of the keys alone) the one the token names
  } cases[] = {
      {"a token of 60 KB, its page failing", 60 << 10, 500, ": 500 Internal Server Error: boom\n", 4},
      {"a token of 60 KB, its page busy", 60 << 10, 429, ": 429 Too Many Requests: boom\n", 4},
      {"a token of 900 KB", 900 << 10, 500,
       ": the next page token it names is longer than 64 KiB, which no Jira sends\n", 2},
      {"a token of 4 MiB", 4 << 20, 500, ": the next page token it names is longer than 64 KiB, which no Jira sends\n",
       2},
  };
  for (const Case& c : cases) {
    const std::string token(c.tokenSize, 't');
    FakeJira server([&](const HttpRequest& req) {
      if (req.target.starts_with("/rest/api/2/search?")) return Refusal(410, "Gone", CloudJira::kGoneBody);
      // No Retry-After goes with the 429, so the page is not asked for again and the count stays
      // at 4, as with the 500.
      if (req.Query("nextPageToken")) {
        Reply r = Refusal(c.status, c.status == 500 ? "Internal Server Error" : "Too Many Requests",
                          R"({"errorMessages":["boom"]})");
        return r;
      }
      return Json(R"({"issues":[)" + IssueJson("C-1", "one") + R"(],"nextPageToken":")" + token +
                  R"(","isLast":false})");
    });
    MountedZorvfs mount({{"JIRA_ROOT", server.Root()}});
    ASSERT_TRUE(mount.Ok()) << c.name;
    int error = 0;
    List(mount.Path("current_sprint"), &error);
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    EXPECT_EQ(error, ENOENT) << c.name;
    EXPECT_EQ(server.RequestCount(), static_cast<size_t>(c.requests)) << c.name;
    const std::string err = mount.Err();
    // Only the start and the end are compared, since the URL between them may be cut; even the 60
    // KB token would not fit in the 2000 bytes allowed below.
    EXPECT_TRUE(err.starts_with("Get " + server.Root() + "rest/api/2/search/jql?")) << c.name;
    EXPECT_TRUE(err.ends_with(c.says)) << c.name << ": " << err.substr(0, 2000);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
    EXPECT_LT(err.size(), 2000u) << c.name;
    EXPECT_LT(mount.Out().size(), 100u) << c.name;
  }
}

// Not even where a server quotes it back: in a status reason, Jira's
// messages, a wait notice, or a body printed as the unread rest.
TEST(TokenMount, SecretsAreNeverShown) {
  // Both hold the word secret, so the last check also catches one printed in part, say cut off
  // after "pat-secret-".
  const std::string token = "pat-secret-NjY0MjE0ODk", password = "pw-secret-echoed";
  struct Case {
    const char* name;
    Env env;
    std::function<Reply(const std::string& secret)> reply;
    std::string shown;  // what the line says where the secret was
  } cases[] = {
      {"the token in Jira's message",
       {{"JIRA_TOKEN", token}},
       [](const std::string& secret) {
         return Refusal(401, "Unauthorized", R"({"errorMessages":["token )" + secret + R"( is not valid"]})");
       },
       "401 Unauthorized: token xxxxx is not valid"},
      {"the password in a status reason",
       {{"JIRA_USER", "ann"}, {"JIRA_PASSWORD", password}},
       [](const std::string& secret) { return Refusal(403, "Forbidden for " + secret, "{}"); },
       "403 Forbidden for xxxxx"},
      {"the token in an HTML page's unread rest",
       {{"JIRA_TOKEN", token}},
       [](const std::string& secret) {
         // JSON parsing stops at the first <, so the secret behind 4000 spaces lies in the part
         // that was never parsed.
         return Json("<html>" + std::string(4000, ' ') + "your token " + secret + " was refused</html>");
       },
       "invalid character '<' looking for beginning of value"},
  };
  for (Case& c : cases) {
    const std::string secret = c.env.contains("JIRA_TOKEN") ? token : password;
    std::atomic<int> served{0};
    FakeJira server([&](const HttpRequest&) {
      // A wait notice first, quoting the secret in its reason.
      if (served++ == 0) {
        Reply busy = Refusal(429, "Slow down, " + secret, "{}");
        // Zero seconds lets the client repeat at once, so each case yields both a wait notice and
        // a final error in two requests.
        busy.headers.push_back({"Retry-After", "0"});
        return busy;
      }
      return c.reply(secret);
    });
    c.env["JIRA_ROOT"] = server.Root();
    MountedZorvfs mount(c.env);
    ASSERT_TRUE(mount.Ok()) << c.name;
    int error = 0;
    List(mount.Path("current_sprint"), &error);
    EXPECT_EQ(error, ENOENT) << c.name;
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    ASSERT_EQ(server.RequestCount(), 2u) << c.name;
    if (c.env.contains("JIRA_TOKEN")) {
      // The token did go out, so its absence from the output is due to masking and not to a token
      // left unused.
      EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer " + token);
    }
    EXPECT_NE(mount.Err().find("429 Slow down, xxxxx: waiting 0 s"), std::string::npos)
        << c.name << ": " << mount.Err();
    EXPECT_NE(mount.Err().find(c.shown), std::string::npos) << c.name << ": " << mount.Err();
    EXPECT_EQ((mount.Out() + mount.Err()).find(secret), std::string::npos)
        << c.name << ": " << mount.Out() << mount.Err();
    EXPECT_EQ((mount.Out() + mount.Err()).find("secret"), std::string::npos) << c.name;
  }
}

// A 429 is waited out only when Retry-After gives a time; without one, or with an empty one, the
// listing fails on the first answer. The second answer is a good list, so a client that wrongly
// asked again would succeed and be noticed.
TEST(BusyServerMount, WaitsAsAskedOrFailsAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> retryAfter;
    bool listed;
  } cases[] = {
      {"Retry-After: 1", "1", true}, {"no Retry-After", std::nullopt, false}, {"an empty Retry-After", "", false}};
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
      // The status is printed here only for a failure that ends the listing, not for one waited
      // out.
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
