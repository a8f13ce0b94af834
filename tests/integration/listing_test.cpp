// The sprint listing from end to end: a real mount against a fake Jira.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "tests/integration/answers.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/mount_fixture.h"
#include "tests/integration/mount_util.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

// The request target as it stands on the request line, so with a leading slash. The roots end in a
// slash and kSearchPath starts without one, which is why full URLs are built as root + kSearchPath
// and not from this.
const std::string kTarget = "/" + kSearchPath;

// GoogleTest builds a new fixture for each test, so server_ starts with no requests counted.
// Within one test the count keeps growing over further mounts, hence the counts taken beforehand
// in the loops below. A mount is a local of the test body and is gone before server_ is.
class ListingTest : public ::testing::Test {
 protected:
  // Replaces the answer for later requests; it may be called while a mount is up, which is how a
  // test changes the sprint between two listings.
  void Serve(std::string body, std::chrono::milliseconds delay = 0ms) { server_.Serve(std::move(body), delay); }
  // The password doubles as a marker: a test can search all output for it to show that it was not
  // printed.
  Env JiraEnv() { return {{"JIRA_ROOT", server_.Root()}, {"JIRA_USER", "u"}, {"JIRA_PASSWORD", "pw-never-shown"}}; }

  ChangingJira server_{Json(Answer({}))};
};

TEST_F(ListingTest, RoadOfOneTypicalUse) {
  // The doubled backslash leaves a JSON \n escape in the body, which becomes one newline in the
  // file.
  Serve(Answer({IssueJson("DO-7", "Fix the build\\nNow."), IssueJson("DO-8", "")}));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  struct stat st;
  // This stat comes before any listing, and the count of one request further down shows that it
  // sends no search of its own.
  ASSERT_EQ(stat(mount.Path("current_sprint").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-7", "DO-8", ".", ".."}));
  ASSERT_EQ(stat(mount.Path("current_sprint/DO-7").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat(mount.Path("current_sprint/DO-7/description").c_str(), &st), 0);
  // 13 bytes for "Fix the build", 1 for the newline and 4 for "Now." give 18.
  EXPECT_EQ(st.st_size, 18);
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-7/description")), "Fix the build\nNow.");
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-8/description")), "");

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u) << "one search per listing, nothing else asks the server";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kTarget);
  // HTTP Basic: the base64 of the user, a colon and the password from JiraEnv.
  EXPECT_EQ(requests[0].Header("Authorization").value_or(""), "Basic dTpwdy1uZXZlci1zaG93bg==");
  // Unmounting first ends the process, so the output compared next is complete.
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_EQ(mount.Err(), "");
  EXPECT_EQ(mount.Out(), "");
}

TEST_F(ListingTest, EveryListingSearchesAgain) {
  Serve(Answer({IssueJson("DO-1", "a"), IssueJson("DO-2", "b"), IssueJson("DO-3", "c")}));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  EXPECT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-1", "DO-2", "DO-3", ".", ".."}));
  EXPECT_EQ(server_.RequestCount(), 1u);

  // DO-2 left the sprint, DO-3 changed, DO-9 came in, in the server's order.
  Serve(Answer({IssueJson("DO-9", "new"), IssueJson("DO-3", "changed text"), IssueJson("DO-1", "a")}));
  // The comparison is by order too: names come as the server sent them, not sorted, with the dot
  // entries last.
  EXPECT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-9", "DO-3", "DO-1", ".", ".."}));
  EXPECT_EQ(server_.RequestCount(), 2u);
  // A listing replaces the names shown but does not forget issues seen before: DO-2 keeps the text
  // of the first answer.
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-2/description")), "b") << "still reachable by path";
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-3/description")), "changed text");
  struct stat st;
  ASSERT_EQ(stat(mount.Path("current_sprint/DO-3/description").c_str(), &st), 0);
  // "changed text" has 12 bytes where the first answer had 1. A size kept from before would make
  // readers stop after one byte.
  EXPECT_EQ(st.st_size, 12);

  // Reading the open directory again from its start searches again.
  DIR* d = opendir(mount.Path("current_sprint").c_str());
  ASSERT_TRUE(d);
  while (readdir(d)) {
  }
  // Two calls of List and this walk make three searches; the walk after rewinddir, on the same
  // open handle, makes the fourth.
  EXPECT_EQ(server_.RequestCount(), 3u);
  rewinddir(d);
  while (readdir(d)) {
  }
  closedir(d);
  EXPECT_EQ(server_.RequestCount(), 4u);
  EXPECT_EQ(mount.Err(), "");
}

TEST_F(ListingTest, AnswersWithOddElements) {
  // One answer with a repeated key, a null element, three keys that cannot be file names, and a
  // good issue at the end to show that the odd ones do not stop the rest.
  Serve(R"({"issues":[)" + IssueJson("DO-1", "first") + "," + IssueJson("DO-1", "second") + ",null," +
        IssueJson("..", "x") + "," + IssueJson("a/b", "x") + "," + IssueJson("", "x") + "," + IssueJson("DO-2", "ok") +
        "]}");
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  // DO-1 twice is one name, with the later record.
  EXPECT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-1", "DO-2", ".", ".."}));
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-1/description")), "second");
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-2/description")), "ok");
  EXPECT_EQ(mount.Unmount(), 0);
  // The null element is passed over silently; the bad keys give one line each, in the order of the
  // answer.
  EXPECT_EQ(mount.Err(),
            "skipping issue \"..\": its key cannot be a file name\n"
            "skipping issue \"a/b\": its key cannot be a file name\n"
            "skipping issue \"\": its key cannot be a file name\n");
}

TEST_F(ListingTest, FailedSearchesKeepWhatWasListed) {
  Serve(Answer({IssueJson("DO-1", "kept")}));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  // Makes DO-1 known, so that there is something to keep when the next search fails.
  List(mount.Path("current_sprint"));
  // A proxy's page in place of the answer: the line says what came, and
  // what it most likely is.
  Reply page;
  // The status stays at 200 OK, as the expected message shows, so only the body tells that this is
  // no search result.
  page.headers = {{"Content-Type", "text/html"}};
  page.body = "<html><body>Bad gateway</body></html>";
  server_.Serve(page);
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-1/description")), "kept");
  // Listing the root does not search: the error output below holds the line of the one failed
  // listing and no second one.
  EXPECT_EQ(List(mount.Path()), (std::vector<std::string>{"current_sprint", ".", ".."}));
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_EQ(mount.Err(), "invalid character '<' looking for beginning of value (Get " + server_.Root() + kSearchPath +
                             " answered 200 OK with text/html: a login or proxy page? see TROUBLESHOOTING in man zorvfs)\n");
  // A failed listing leaves a lone newline on standard output, where the runs without a failure
  // leave nothing.
  EXPECT_EQ(mount.Out(), "\n");
}

// A login page that a redirect led to, as single sign-on sends it: the line
// names where the request went first.
TEST(Listing, ALoginPageAfterARedirectSaysWhereItCameFrom) {
  FakeJira sso([](const HttpRequest&) {
    Reply page;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    page.body = "<!DOCTYPE html><title>Sign in</title>";
    return page;
  });
  // The handler refers to sso, which is therefore declared first and destroyed last.
  FakeJira jira([&](const HttpRequest&) {
    Reply moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.headers = {{"Location", sso.Root() + "login?continue=jira"}};
    return moved;
  });
  MountedZorvfs mount({{"JIRA_ROOT", jira.Root()}});
  ASSERT_TRUE(mount.Ok());
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(mount.Unmount(), 0);
  // The URL after Get is the one that answered, at the end of the redirect; the one first asked
  // for follows "from". The content type is quoted whole, with its charset.
  EXPECT_EQ(mount.Err(), "invalid character '<' looking for beginning of value (Get " + sso.Root() +
                             "login?continue=jira answered 200 OK with text/html; charset=utf-8, after a redirect "
                             "from " +
                             jira.Root() + kSearchPath + ": a login or proxy page? see TROUBLESHOOTING in man zorvfs)\n");
}

TEST_F(ListingTest, ProjectFromJiraProject) {
  struct Case {
    const char* name;
    // Unset and empty are separate cases because they reach the process differently, yet both must
    // fall back to DO.
    std::optional<std::string> project;  // nothing: unset
    std::string jql;                     // as the server decodes it
  } cases[] = {
      {"unset", std::nullopt, "sprint in openSprints() and project = 'DO'"},
      {"empty", "", "sprint in openSprints() and project = 'DO'"},
      {"a key", "ABC", "sprint in openSprints() and project = 'ABC'"},
      {"quote and backslash", "A' or project = 'B\\",
       R"(sprint in openSprints() and project = 'A\' or project = \'B\\')"},
  };
  Serve(Answer({IssueJson("DO-1", "x")}));
  for (const Case& c : cases) {
    Env env = JiraEnv();
    if (c.project) env["JIRA_PROJECT"] = *c.project;
    // The server serves all cases, so the check is for one request more than before, not for a
    // total.
    size_t before = server_.RequestCount();
    MountedZorvfs mount(env);
    ASSERT_TRUE(mount.Ok()) << c.name;
    EXPECT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-1", ".", ".."})) << c.name;
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().Query("jql"), c.jql) << c.name;
    // kTarget carries the default project, so the exact encoded target can be compared only for
    // the two cases that end in 'DO'.
    if (c.jql.ends_with("'DO'")) {
      EXPECT_EQ(requests.back().target, kTarget) << c.name << ": unchanged on the wire";
    }
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    EXPECT_EQ(mount.Err() + mount.Out(), "") << c.name << ": nothing printed when all is well";
  }
}

// Values that would change what the query or a header line says stop the
// start; a secret among them is not shown.
TEST(Listing, ControlCharactersInSettingsAreRefusedAtStart) {
  // A writable array, since mkdtemp puts the final name in place of the X characters.
  char pattern[] = "/tmp/zorvfs-project-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string mnt = dir + "/m";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  struct Case {
    const char* name;
    Env env;
    // Used as a regular expression, so special characters need escaping: the \\n in the first
    // message matches a backslash and an n, the printed form of the newline.
    std::string message;
  } cases[] = {
      {"a project with a newline",
       {{"JIRA_PROJECT", "DO\nproject = X"}},
       R"(JIRA_PROJECT "DO\\nproject = X" holds a control character: give the project key alone)"},
      {"a token that adds a header",
       {{"JIRA_TOKEN", "tok-secret\r\nX-Injected: yes"}},
       "JIRA_TOKEN holds a control character: give the token alone, on one line"},
      {"a user with a newline inside",
       {{"JIRA_USER", "ann\nsecret"}},
       "JIRA_USER holds a control character: give the user alone, on one line"},
  };
  for (Case& c : cases) {
    c.env["JIRA_ROOT"] = "http://127.0.0.1:1/";
    RunResult run = RunZorvfs({mnt}, c.env, dir);
    // Status 1 means the process ended by itself; one that went on serving would be killed at the
    // time limit and give -1.
    EXPECT_EQ(run.status, 1) << c.name;
    // regex_match must cover the whole output, so one timestamped line is all that may be printed.
    EXPECT_TRUE(std::regex_match(run.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + c.message + "\n")))
        << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << c.name;
    EXPECT_FALSE(IsMounted(mnt)) << c.name;
  }
  rmdir(mnt.c_str());
  rmdir(dir.c_str());
}

TEST(Listing, UnreachableServer) {
  int port;
  {
    // Opening a server and closing it at the end of the block yields a port that was just free and
    // on which nothing listens any more.
    FakeJira closed([](const HttpRequest&) { return Reply{}; });
    port = closed.Port();
  }
  std::string root = "http://127.0.0.1:" + std::to_string(port) + "/";
  MountedZorvfs mount({{"JIRA_ROOT", root}, {"JIRA_PASSWORD", "hunter2"}});
  ASSERT_TRUE(mount.Ok());
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(List(mount.Path()), (std::vector<std::string>{"current_sprint", ".", ".."}));
  EXPECT_EQ(mount.Unmount(), 0);
  std::string err = mount.Err();
  // Only the start of the line is compared, up to the encoded query; the reason for the failure
  // that follows is left open.
  EXPECT_TRUE(err.starts_with("Get " + root + "rest/api/2/search?fields=*all&maxResults=1000&jql=sprint+in")) << err;
  // One newline means one line: listing the root afterwards added none.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find("hunter2"), std::string::npos);
}

TEST(Listing, UnsetRootFailsWithoutSending) {
  MountedZorvfs mount;
  ASSERT_TRUE(mount.Ok());
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(mount.Unmount(), 0);
  // A missing root does not stop the mount. With nothing before the search path the URL has no
  // scheme, so the listing fails with the very reason that the warning gave.
  EXPECT_EQ(mount.Err(),
            "warning: JIRA_ROOT is not set: listing current_sprint will fail with unsupported protocol scheme \"\"\n"
            "Get " +
                kSearchPath + ": unsupported protocol scheme \"\"\n");
}

TEST_F(ListingTest, SlowSearchHoldsUpNothingElse) {
  Serve(Answer({IssueJson("DO-1", "known")}));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  List(mount.Path("current_sprint"));
  // The delay must outlast the 1100 ms sleep and the calls after it, which here leaves them about
  // 2.9 s.
  Serve(Answer({IssueJson("DO-1", "later")}), 4000ms);
  std::atomic<bool> listed{false};
  std::thread lister([&] {
    List(mount.Path("current_sprint"));
    listed = true;
  });
  // The first listing counts as one request, so the second is the slow one, now waiting at the
  // server.
  ASSERT_TRUE(server_.WaitForRequests(2));
  // Without this wait the kernel could answer the calls below from its cache, and they would not
  // show that zorvfs itself still responds.
  std::this_thread::sleep_for(1100ms);  // let the kernel's cached answers expire
  struct stat st;
  EXPECT_EQ(stat(mount.Path().c_str(), &st), 0);
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-1/description")), "known");
  EXPECT_EQ(stat(mount.Path("current_sprint/DO-1/description").c_str(), &st), 0);
  EXPECT_FALSE(listed) << "the slow listing was still waiting while these were answered";
  lister.join();
  // After the join the slow answer has arrived, and it replaces the text that was read during the
  // wait.
  EXPECT_EQ(Contents(mount.Path("current_sprint/DO-1/description")), "later");
}

TEST_F(ListingTest, InterruptedListingEndsPromptly) {
  Serve(Answer({IssueJson("DO-1", "x")}), 60000ms);
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  pid_t ls = Spawn({"ls", mount.Path("current_sprint")});
  // The signal must find the listing in the middle of its search, so the test waits until the
  // request has reached the server.
  ASSERT_TRUE(server_.WaitForRequests(1));
  kill(ls, SIGINT);
  // 5 s is far below the 60 s delay, so ls can only have ended through the interrupt, not through
  // an answer.
  EXPECT_NE(WaitFor(ls, 5000ms), -1) << "ls still waits after Ctrl-C";
  struct stat st;
  EXPECT_EQ(stat(mount.Path().c_str(), &st), 0) << "still serving";
  EXPECT_EQ(mount.Unmount(), 0);
  // Root() already ends in a slash, so the one that starts kTarget is dropped.
  EXPECT_EQ(mount.Err(), "Get " + server_.Root() + kTarget.substr(1) + ": request interrupted\n");
}

TEST_F(ListingTest, StopWhileAListingWaits) {
  struct Stop {
    const char* how;
    std::function<void(MountedZorvfs&)> act;
  } stops[] = {
      {"SIGTERM", [](MountedZorvfs& m) { kill(m.Pid(), SIGTERM); }},
      {"lazy unmount",
       [](MountedZorvfs& m) {
         // The waiting ls keeps the mount busy, and a plain unmount would be refused; -z detaches
         // it at once.
         WaitFor(Spawn({"fusermount3", "-u", "-z", m.Path()}), 10s);
       }},
  };
  for (const Stop& stop : stops) {
    Serve(Answer({}), 60000ms);
    size_t before = server_.RequestCount();
    MountedZorvfs mount(JiraEnv());
    ASSERT_TRUE(mount.Ok());
    pid_t ls = Spawn({"ls", mount.Path("current_sprint")});
    ASSERT_TRUE(server_.WaitForRequests(before + 1)) << stop.how;
    stop.act(mount);
    // An exit within 10 s shows that the process gives up the pending search instead of waiting
    // out its 60 s.
    EXPECT_EQ(mount.WaitExit(10s), 0) << stop.how;
    EXPECT_NE(WaitFor(ls, 10s), -1) << stop.how;
    EXPECT_FALSE(IsMounted(mount.Path())) << stop.how;
    EXPECT_EQ((mount.Out() + mount.Err()).find("pw-never-shown"), std::string::npos) << stop.how;
  }
}

TEST_F(ListingTest, ParallelListingsAndReadsAgainstChangingAnswers) {
  std::set<std::string> versions;
  for (int v = 0; v < 5; ++v) versions.insert("version " + std::to_string(v));
  std::atomic<int> served{0};
  // Requests can overlap, hence the atomic counter; the texts run from version 0 to version 4 and
  // start over. The handler refers to a local declared before the mount, so zorvfs has ended
  // before that local goes.
  server_.SetHandler([&](const HttpRequest&) {
    int v = served++ % 5;
    return Json(Answer({IssueJson("DO-1", "version " + std::to_string(v)), IssueJson("DO-2", "fixed")}));
  });
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  // Makes DO-1 known before the readers start; otherwise their first reads could miss the path.
  List(mount.Path("current_sprint"));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, listings{0}, reads{0};
  std::mutex seenMutex;
  std::set<std::string> unexpected;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        auto names = List(mount.Path("current_sprint"));
        if (names != std::vector<std::string>{"DO-1", "DO-2", ".", ".."}) ++failures;
        ++listings;
      }
    });
    threads.emplace_back([&] {
      while (!stop) {
        std::string text = Contents(mount.Path("current_sprint/DO-1/description"));
        // Any one of the five versions is right, as listings race with reads. An empty text or a
        // mix of two versions is not. The set is only read here, so the lock is needed just for
        // unexpected.
        if (!versions.count(text)) {
          std::lock_guard lock(seenMutex);
          unexpected.insert(text);
        }
        ++reads;
      }
    });
  }
  std::this_thread::sleep_for(3s);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // The message is evaluated only on failure, when the set has a first element.
  EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
  // With four threads of each kind, more than four rounds means that at least one thread went
  // round twice.
  EXPECT_GT(listings, 4);
  EXPECT_GT(reads, 4);
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_EQ(mount.Err(), "");
}

}  // namespace
}  // namespace zorv::testing
