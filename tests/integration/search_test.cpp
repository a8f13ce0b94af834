// The issue search against a fake Jira: the v2 search, Jira Cloud's
// enhanced search that takes its place where it is gone, and busy servers.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/limits.h"
#include "tests/integration/answers.h"
#include "tests/integration/cloud_jira.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/test_client.h"
#include "util.h"
#include "zorv.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kJql = "sprint in openSprints() and project = 'C'";

std::string Keys(const std::vector<IssueRef>& issues) {
  std::string out;
  for (auto& i : issues) out.append(out.empty() ? "" : ",").append(i->Key);
  return out;
}

// Whether the memory for answers has room for bytes more just now.
bool RoomFor(size_t bytes) {
  BodyCharge probe;
  return probe.Cover(bytes);
}

std::string KeysFrom(size_t first, size_t last) {
  std::string out;
  for (size_t i = first; i <= last; ++i) out += (out.empty() ? "" : ",") + ("C-" + std::to_string(i));
  return out;
}

// The requests' paths and decoded queries, to compare with what Cloud expects.
struct Asked {
  std::string path;
  std::optional<std::string> jql, fields, maxResults, token;
};

std::vector<Asked> AskedOf(const FakeJira& server) {
  std::vector<Asked> out;
  for (const HttpRequest& r : server.Requests()) {
    out.push_back({r.target.substr(0, r.target.find('?')), r.Query("jql"), r.Query("fields"), r.Query("maxResults"),
                   r.Query("nextPageToken")});
  }
  return out;
}

// The pages of the enhanced search that asked for the records' fields.
size_t FieldPages(const FakeJira& server) {
  size_t pages = 0;
  for (const Asked& a : AskedOf(server)) pages += a.path == "/rest/api/2/search/jql" && a.fields != "key";
  return pages;
}

class CloudSearchTest : public ::testing::Test {
 protected:
  CloudSearchTest()
      : server_([this](const HttpRequest& r) { return cloud_(r); }), client_(MakeClient(server_.Root())) {}

  Result<std::vector<IssueRef>> Search() {
    Captured details;
    auto issues = List(*client_, kJql, {}, {details.get()});
    out_ = details.Text();
    return issues;
  }

  CloudJira cloud_;
  FakeJira server_;
  std::unique_ptr<jiraClient> client_;
  std::string out_;  // what the last search printed on standard output
};

// A server without the bulk fetch is paged through, page by page, in order,
// with the fields a record keeps; once the enhanced search has answered,
// the removed v2 search is not asked again.
TEST_F(CloudSearchTest, PagesInOrderThenStraightToTheEnhancedSearch) {
  cloud_.SetIssues(250);
  cloud_.RefuseBulk(404);
  auto first = Search();
  ASSERT_TRUE(first) << first.error().Text;
  EXPECT_EQ(Keys(*first), KeysFrom(1, 250));
  EXPECT_EQ((*first)[249]->Fields.Description, "d250");
  std::vector<Asked> pages;
  for (const Asked& a : AskedOf(server_)) {
    if (a.path == "/rest/api/2/search/jql" && a.fields != "key") pages.push_back(a);
  }
  EXPECT_EQ(AskedOf(server_)[0].path, "/rest/api/2/search");
  ASSERT_EQ(pages.size(), 3u) << "three pages of at most 100";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].jql, std::string(kJql)) << i;
    EXPECT_EQ(pages[i].fields, "summary,description,issuetype,project") << i;
    EXPECT_EQ(pages[i].maxResults, "1000") << i;
    EXPECT_EQ(pages[i].token.has_value(), i > 0) << i << ": the first page has no token";
  }
  // The token "Eg8KDQ/791900+==" goes out escaped as a query component.
  EXPECT_TRUE(server_.Requests().back().target.ends_with("&nextPageToken=Eg8KDQ%2F" + std::to_string(200 * 7919) +
                                                         "%2B%3D%3D"))
      << server_.Requests().back().target;
  EXPECT_EQ(out_, "") << "the 410 of the v2 search is no failure";

  size_t before = server_.RequestCount();
  auto second = Search();
  ASSERT_TRUE(second) << second.error().Text;
  EXPECT_EQ(Keys(*second), KeysFrom(1, 250));
  EXPECT_EQ(server_.RequestCount(), before + 3) << "remembered: the three pages alone";
  EXPECT_EQ(cloud_.BulkFetches(), 3u) << "the refused bulk fetches, once";
}

// A sprint larger than a page: the first page, then the keys alone, then
// the other issues by key, those requests at once. Its next listing asks
// for the keys first; once the sprint fits a page, it is one page again.
TEST_F(CloudSearchTest, ALargeSprintComesByKeyInTheSearchsOrder) {
  cloud_.SetIssues(250);
  auto first = Search();
  ASSERT_TRUE(first) << first.error().Text;
  EXPECT_EQ(Keys(*first), KeysFrom(1, 250));
  EXPECT_EQ((*first)[249]->Fields.Description, "d250");
  EXPECT_EQ((*first)[0]->Fields.Description, "d1");
  auto asked = AskedOf(server_);
  ASSERT_EQ(asked.size(), 6u) << "the 410, a page, the keys and three bulk fetches";
  EXPECT_EQ(asked[1].fields, "summary,description,issuetype,project");
  EXPECT_EQ(asked[2].path, "/rest/api/2/search/jql");
  EXPECT_EQ(asked[2].fields, "key");
  EXPECT_EQ(asked[2].maxResults, "1000");
  EXPECT_EQ(asked[2].jql, std::string(kJql));
  for (size_t i : {3, 4, 5}) {
    const HttpRequest r = server_.Requests()[i];
    EXPECT_EQ(r.method, "POST") << i;
    EXPECT_EQ(asked[i].path, "/rest/api/2/issue/bulkfetch") << i;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << i;
  }
  EXPECT_EQ(cloud_.MostBulkAtOnce(), 3u) << "the bulk fetches went out at once";
  EXPECT_EQ(out_, "");

  size_t before = server_.RequestCount();
  size_t connections = server_.Connections();
  auto second = Search();
  ASSERT_TRUE(second) << second.error().Text;
  EXPECT_EQ(Keys(*second), KeysFrom(1, 250));
  asked = AskedOf(server_);
  ASSERT_EQ(asked.size(), before + 4) << "the keys, then three bulk fetches";
  EXPECT_EQ(asked[before].fields, "key");
  EXPECT_EQ(server_.Connections(), connections) << "the first listing's connections were kept for the next";

  cloud_.SetIssues(3);
  for (size_t requests : {2, 1}) {
    before = server_.RequestCount();
    auto small = Search();
    ASSERT_TRUE(small) << small.error().Text;
    EXPECT_EQ(Keys(*small), KeysFrom(1, 3));
    EXPECT_EQ(server_.RequestCount(), before + requests) << "the keys and a bulk fetch, then a page alone";
  }
}

TEST_F(CloudSearchTest, AtMostTheFirstThousand) {
  cloud_.SetIssues(1200);
  auto issues = Search();
  ASSERT_TRUE(issues) << issues.error().Text;
  EXPECT_EQ(Keys(*issues), KeysFrom(1, 1000));
  EXPECT_EQ(server_.RequestCount(), 13u) << "the 410, a page, the keys, ten bulk fetches";
  EXPECT_EQ(cloud_.MostBulkAtOnce(), 10u) << "ten bulk fetches at once, the most there are";
}

// An issue that the bulk fetch does not give (gone since the keys came, or
// in its issueErrors) is left out, with one line that says how many.
TEST_F(CloudSearchTest, IssuesTheBulkFetchLeavesOutAreLeftOut) {
  cloud_.SetIssues(250);
  cloud_.HideFromBulk({"C-150", "C-250"}, {"C-200"});
  Captured notices;
  auto issues = List(*client_, kJql, {}, {stdout, notices.get()});
  ASSERT_TRUE(issues) << issues.error().Text;
  std::string keys = KeysFrom(1, 149) + "," + KeysFrom(151, 199) + "," + KeysFrom(201, 249);
  EXPECT_EQ(Keys(*issues), keys);
  EXPECT_EQ(notices.Text(), "Post " + server_.Root() +
                                "rest/api/2/issue/bulkfetch: 3 of the 250 issues the search named did not come "
                                "(deleted or hidden since): zorvfs leaves them out\n");
}

// The bulk fetches of a listing, at once on threads of their own, share its
// one minute of waits and its memory for answers, as its pages do.
TEST_F(CloudSearchTest, TheBulkFetchesShareTheListingsWaitsAndMemory) {
  // Three bulk fetches, each refused once with a wait of 25 s: the third
  // wait would pass the minute, so the listing fails with its refusal.
  cloud_.SetIssues(250);
  cloud_.BusyBulkOnce("25");
  std::mutex mutex;
  std::vector<long> waited;
  Captured notices;
  auto busy = List(*client_, kJql, {}, {stdout, notices.get(), [&](std::chrono::seconds s) {
                                          std::lock_guard lock(mutex);
                                          waited.push_back(s.count());
                                        }});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Text.ends_with(": 429 Too Many Requests: Rate limit exceeded.")) << busy.error().Text;
  EXPECT_EQ(waited, (std::vector<long>{25, 25})) << notices.Text();

  // 250 records of 100 KB, from three bulk fetches: charged together while
  // the listing's records are held.
  cloud_.BusyBulkOnce(std::nullopt);
  cloud_.SetIssues(250, "C", 100 << 10);
  ASSERT_TRUE(Search());
  auto listed = ListCharged(*client_, kJql);
  ASSERT_TRUE(listed) << listed.error().Text;
  ASSERT_EQ(listed->Issues.size(), 250u);
  EXPECT_FALSE(RoomFor(kLimits.bodies - (20 << 20))) << "the bulk fetches' records are not charged";
  listed->Charge.reset();
  EXPECT_TRUE(RoomFor(kLimits.bodies - (20 << 20))) << "the charge was not given back";
}

// A server that refuses the bulk fetch, or answers it with something else,
// is paged through instead, from then on; any other failure fails the
// listing, as a failing page does.
TEST(CloudSearch, WithoutTheBulkFetchItPages) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool paged;  // else the listing fails
  } cases[] = {
      {"404", 404, R"({"errorMessages":["Not found"]})", true},
      {"405", 405, "", true},
      {"410", 410, R"({"errorMessages":["Gone"]})", true},
      {"a success of no issues", 200, R"({"values":[]})", true},
      {"a success that is no JSON", 200, "<html>hello</html>", true},
      {"a success whose issues are no array", 200, R"({"issues":{}})", true},
      {"500", 500, R"({"errorMessages":["boom"]})", false},
      {"401", 401, R"({"errorMessages":["who are you"]})", false},
  };
  for (const Case& c : cases) {
    CloudJira cloud;
    cloud.SetIssues(250);
    cloud.RefuseBulk(c.status, c.body);
    FakeJira server([&](const HttpRequest& r) { return cloud(r); });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, kJql, {}, {details.get()});
    if (!c.paged) {
      ASSERT_FALSE(issues) << c.name;
      EXPECT_TRUE(issues.error().Text.starts_with("Post " + server.Root() + "rest/api/2/issue/bulkfetch: " +
                                                  std::to_string(c.status) + " Refused"))
          << c.name << ": " << issues.error().Text;
      EXPECT_EQ(FieldPages(server), 1u) << c.name << ": no page after the failed fetch";
      continue;
    }
    ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
    EXPECT_EQ(Keys(*issues), KeysFrom(1, 250)) << c.name;
    EXPECT_EQ(FieldPages(server), 3u) << c.name;
    size_t before = server.RequestCount();
    auto again = List(*client, kJql);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(server.RequestCount(), before + 3) << c.name << ": remembered, three pages alone";
    EXPECT_EQ(cloud.BulkFetches(), 3u) << c.name << ": the refused bulk fetches, once";
  }
}

// Each sign of the end stops the paging by itself: no page is asked after it.
TEST(CloudSearch, EachSignOfTheEndStopsThePagingAlone) {
  using LastPage = CloudJira::LastPage;
  struct Case {
    const char* name;
    size_t issues, pageCap;
    LastPage last;
    size_t listed, pages;
  } cases[] = {
      {"isLast true, a token still there", 250, 100, LastPage::kTokenStillThere, 250, 3},
      {"no token, isLast false", 250, 100, LastPage::kNoTokenNotLast, 250, 3},
      {"an empty token, isLast false", 250, 100, LastPage::kEmptyTokenNotLast, 250, 3},
      // The fourth page of 300 brings the thousandth and 200 more.
      {"the thousandth issue inside a page", 1500, 300, LastPage::kCloud, 1000, 4},
  };
  for (const Case& c : cases) {
    CloudJira cloud;
    cloud.SetIssues(c.issues);
    cloud.SetPageCap(c.pageCap);
    cloud.EndPagesWith(c.last);
    cloud.RefuseBulk(404);
    FakeJira server([&](const HttpRequest& r) { return cloud(r); });
    auto client = MakeClient(server.Root());
    auto issues = List(*client, kJql);
    ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
    EXPECT_EQ(Keys(*issues), KeysFrom(1, c.listed)) << c.name;
    EXPECT_EQ(FieldPages(server), c.pages) << c.name;
  }
}

// A password written into the root shows as xxxxx in every line a search
// makes: between pages, at shutdown, for a redirect's target, and where the
// root does not parse at all.
TEST(Search, TheRootsPasswordIsMaskedInEveryLine) {
  int closedPort;
  {
    FakeJira closed([](const HttpRequest&) { return Reply{}; });
    closedPort = closed.Port();
  }
  CloudJira cloud;
  cloud.SetIssues(250);
  FakeJira server([&](const HttpRequest& r) {
    if (r.target.find("elsewhere") != std::string::npos || r.target.find("project+%3D+%27R%27") != std::string::npos) {
      Reply moved;
      moved.status = 302;
      moved.headers = {{"Location", "http://me:pw-secret@127.0.0.1:" + std::to_string(closedPort) + "/rest/x"}};
      return moved;
    }
    return cloud(r);
  });
  const std::string root = "http://me:pw-secret@127.0.0.1:" + std::to_string(server.Port()) + "/";
  const std::string shown = "http://me:xxxxx@127.0.0.1:" + std::to_string(server.Port()) + "/";
  struct Case {
    const char* name;
    std::string root, jql;
    bool stopBetweenPages, shutDown;
    std::string starts, ends;
    std::string orStarts = "";  // the request that sees the stop first may be the next
  } cases[] = {
      {"interrupted between pages", root, std::string(kJql), true, false, "Get " + shown + "rest/api/2/search/jql?",
       ": request interrupted"},
      {"shutting down between pages", root, std::string(kJql), true, true, "Get " + shown + "rest/api/2/search/jql?",
       ": the file system is shutting down", "Post " + shown + "rest/api/2/issue/bulkfetch: "},
      {"a redirect to a URL with a password", root, "project = 'R'", false, false,
       "Get http://127.0.0.1:" + std::to_string(closedPort) + "/rest/x: ",
       "Couldn't connect to server: Connection refused"},
      {"a root that does not parse, its password holding @", "http://me:se@cret@127.0.0.1:99999/", "", false, false,
       "parse http://me:xxxxx@127.0.0.1:99999/rest/api/2/search?", ""},
  };
  for (const Case& c : cases) {
    auto client = MakeClient(c.root);
    size_t before = server.RequestCount();
    auto stop = [&] {
      if (!c.stopBetweenPages || server.RequestCount() < before + 2) return false;
      if (c.shutDown) client->AbortAll();
      return !c.shutDown;
    };
    Captured details, notices;
    auto issues = List(*client, c.jql, stop, {details.get(), notices.get()});
    ASSERT_FALSE(issues) << c.name;
    const std::string& text = issues.error().Text;
    EXPECT_TRUE(text.starts_with(c.starts) || (!c.orStarts.empty() && text.starts_with(c.orStarts)))
        << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with(c.ends)) << c.name << ": " << text;
    EXPECT_EQ((text + details.Text() + notices.Text()).find("secret"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("cret"), std::string::npos) << c.name << ": " << text;
  }
}

// Where a line cuts a long text, the password or the token in it is masked
// before the cut: no part of it shows, wherever it falls.
TEST(Search, NoPartOfASecretShowsWhereALineIsCut) {
  // Letters that nothing else in these lines holds three of in a row.
  const std::string secret = "QXZJVKWQXZJVKWQXZJVKWQX";
  int closedPort;
  {
    FakeJira closed([](const HttpRequest&) { return Reply{}; });
    closedPort = closed.Port();
  }
  Reply reply;
  FakeJira server([&](const HttpRequest& r) {
    if (r.target.starts_with("/rest/api/2/search")) return reply;
    return Refusal(404, "Not Found", "{}");  // under a root that holds the secret
  });
  const std::string root = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  struct Case {
    const char* name;
    size_t limit;  // where the text is cut
    size_t base;   // the bytes of the cut text before the row's text
    std::function<void(const std::string& text)> serve;
    bool inRoot = false;  // the text goes into JIRA_ROOT's path
  } cases[] = {
      {"Jira's error message", kQuotedTextLimit, 0,
       [&](const std::string& t) { reply = Refusal(400, "Bad Request", R"({"errorMessages":[")" + t + R"("]})"); }},
      {"a status reason", kQuotedTextLimit, 4, [&](const std::string& t) { reply = Refusal(400, t, "{}"); }},
      {"a status reason in a wait notice", kQuotedTextLimit, 4,
       [&](const std::string& t) {
         reply = Refusal(429, t, "{}");
         reply.headers = {{"Retry-After", "0"}};
       }},
      {"a Content-Type", kQuotedTextLimit, 0,
       [&](const std::string& t) {
         reply = Json("<html>");
         reply.headers = {{"Content-Type", t}};
       }},
      {"a redirect URL", kQuotedTextLimit, std::string("http://127.0.0.1:" + std::to_string(closedPort) + "/").size(),
       [&](const std::string& t) {
         reply = Reply{};
         reply.status = 302;
         reply.reason = "Found";
         reply.headers = {{"Location", "http://127.0.0.1:" + std::to_string(closedPort) + "/" + t}};
       }},
      {"the URL of the request", kShownUrlLimit, root.size(), [&](const std::string&) {}, true},
  };
  for (const Case& c : cases) {
    for (const char* variable : {"JIRA_PASSWORD", "JIRA_TOKEN"}) {
      setenv(variable, secret.c_str(), 1);
      // The secret starts before the cut, across it and at it.
      for (size_t start = c.limit - secret.size() - 2; start <= c.limit + 2; ++start) {
        // With a tail that keeps the text past the cut once the secret is masked.
        const std::string t = std::string(start - c.base, 'e') + secret + std::string(40, 'e');
        c.serve(t);
        auto client = MakeClient(c.inRoot ? root + t + "/" : root);
        Captured details, notices;
        auto issues = List(*client, kJql, {}, {details.get(), notices.get()});
        std::string shown = (issues ? "" : issues.error().Text) + details.Text() + notices.Text();
        EXPECT_NE(shown.find("(cut, "), std::string::npos) << c.name << ": " << shown;
        for (size_t at = 0; at + 3 <= secret.size(); ++at) {
          ASSERT_EQ(shown.find(secret.substr(at, 3)), std::string::npos)
              << c.name << ", " << variable << " starting at " << start << ": " << shown;
        }
      }
      unsetenv(variable);
    }
  }
}

// A directory lists each name once: a key that an answer holds twice, or
// that pages repeat, is listed at its first place with its last record, and
// the cap of 1000 counts names.
TEST(Search, EachKeyIsListedOnceAtItsFirstPlaceWithItsLastRecord) {
  auto issues = [](size_t first, size_t last, const std::string& description) {
    std::vector<std::string> out;
    for (size_t i = first; i <= last; ++i) out.push_back(IssueJson("C-" + std::to_string(i), description));
    return out;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> pages;  // one: the v2 search answers; more: Cloud's pages
    std::string keys;
    std::string lastOfC2;  // the description of C-2 listed
  } cases[] = {
      {"one answer holding a key twice",
       {{IssueJson("C-2", "first"), IssueJson("C-1", "x"), IssueJson("C-2", "second")}},
       "C-2,C-1",
       "second"},
      {"two pages sharing keys",
       {{IssueJson("C-1", "x"), IssueJson("C-2", "first"), IssueJson("C-3", "x")},
        {IssueJson("C-2", "second"), IssueJson("C-4", "x"), IssueJson("C-3", "x")}},
       "C-1,C-2,C-3,C-4",
       "second"},
      {"the same 400 keys on three pages",
       {issues(1, 400, "first"), issues(1, 400, "second"), issues(1, 400, "third")},
       KeysFrom(1, 400),
       "third"},
      {"pages that repeat keys reach the cap by names",
       {issues(1, 600, "first"), join(issues(301, 600, "second"), issues(601, 900, "x")), issues(901, 1300, "x")},
       KeysFrom(1, 1000),
       "first"},
  };
  for (const Case& c : cases) {
    bool cloud = c.pages.size() > 1;
    FakeJira server([&](const HttpRequest& r) {
      std::string path = r.target.substr(0, r.target.find('?'));
      if (!cloud) return Json(Answer(c.pages[0]));
      if (path == "/rest/api/2/search") return Refusal(410, "Gone", CloudJira::kGoneBody);
      if (r.method == "POST") return Refusal(404, "Not Found", "");
      size_t page = std::stoul(r.Query("nextPageToken").value_or("0"));
      std::string body = R"({"issues":[)";
      for (size_t i = 0; i < c.pages[page].size(); ++i) body += (i ? "," : "") + c.pages[page][i];
      body += "]";
      if (page + 1 < c.pages.size()) body += R"(,"nextPageToken":")" + std::to_string(page + 1) + "\"";
      return Json(body + R"(,"isLast":)" + (page + 1 < c.pages.size() ? "false" : "true") + "}");
    });
    auto client = MakeClient(server.Root());
    auto found = List(*client, kJql);
    ASSERT_TRUE(found) << c.name << ": " << found.error().Text;
    EXPECT_EQ(Keys(*found), c.keys) << c.name;
    for (const IssueRef& issue : *found) {
      if (issue->Key == "C-2") {
        EXPECT_EQ(issue->Fields.Description, c.lastOfC2) << c.name;
      }
    }
  }
}

TEST_F(CloudSearchTest, ConfusedServersCannotMakeItLoop) {
  struct Case {
    const char* name;
    bool repeat, empty;
    std::string keys;
    size_t pages;
  } cases[] = {
      {"the same token on every page", true, false, KeysFrom(1, 200), 2},
      {"pages without issues that are not the last", false, true, "", 1},
  };
  for (const Case& c : cases) {
    CloudJira cloud;
    cloud.SetIssues(500);
    cloud.RepeatTokens(c.repeat);
    cloud.EmptyPages(c.empty);
    cloud.SetPageCap(100);
    cloud.RefuseBulk(404);
    FakeJira server([&](const HttpRequest& r) { return cloud(r); });
    auto client = MakeClient(server.Root());
    auto issues = List(*client, kJql);
    ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
    EXPECT_EQ(Keys(*issues), c.keys) << c.name;
    EXPECT_EQ(FieldPages(server), c.pages) << c.name;
  }
}

TEST_F(CloudSearchTest, AFailingPageFailsTheListing) {
  cloud_.SetIssues(250);
  cloud_.FailPageAt(100);
  cloud_.RefuseBulk(404);
  auto issues = Search();
  ASSERT_FALSE(issues);
  std::string token = server_.Requests().back().target.substr(server_.Requests().back().target.find("nextPageToken="));
  EXPECT_EQ(issues.error().Text,
            "Get " + server_.Root() +
                "rest/api/2/search/jql?jql=sprint+in+openSprints%28%29+and+"
                "project+%3D+%27C%27&fields=summary,description,issuetype,project&maxResults=1000&" +
                token + ": 500 Internal Server Error: Internal server error");
  EXPECT_EQ(out_, "500\n");
  EXPECT_EQ(FieldPages(server_), 2u) << "no page after the failed one";
}

TEST_F(CloudSearchTest, PageMembersOfTheWrongKindFailTheDecoding) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"issues":[],"nextPageToken":5})",
       "json: cannot unmarshal number into field Search.nextPageToken of type string"},
      {R"({"issues":[],"isLast":"yes"})", "json: cannot unmarshal string into field Search.isLast of type bool"},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest& r) {
      if (r.target.starts_with("/rest/api/2/search?")) {
        return Refusal(410, "Gone", CloudJira::kGoneBody);
      }
      return Json(c.body);
    });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, kJql, {}, {details.get()});
    ASSERT_FALSE(issues) << c.body;
    EXPECT_EQ(issues.error().Text, c.error + " (Get " + server.Root() +
                                       "rest/api/2/search/jql?jql=" + QueryEscape(kJql) +
                                       "&fields=summary,description,issuetype,project&maxResults=1000 answered 200 OK "
                                       "with application/json;charset=UTF-8)");
  }
}

TEST(Search, V2AnswersDecodeAsAlwaysWhateverTheyHold) {
  // Members of the enhanced search in a v2 answer are skipped like any other.
  FakeJira server(
      [](const HttpRequest&) { return Json(R"({"issues":[{"key":"DO-1"}],"nextPageToken":5,"isLast":"no"})"); });
  auto client = MakeClient(server.Root());
  auto issues = List(*client, kJql);
  ASSERT_TRUE(issues) << issues.error().Text;
  EXPECT_EQ(Keys(*issues), "DO-1");
  EXPECT_EQ(server.RequestCount(), 1u);
}

std::string HttpDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

TEST(Search, ALoginRefusedAfterARedirectSaysNoCredentialsWent) {
  FakeJira target([](const HttpRequest&) {
    return Refusal(401, "Unauthorized", R"({"errorMessages":["You are not authenticated."]})");
  });
  FakeJira origin([&](const HttpRequest&) {
    Reply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", target.Root() + "jira/rest/api/2/search"}};
    return r;
  });
  auto client = MakeClient(origin.Root());
  Captured details;
  auto issues = List(*client, "", {}, {details.get()});
  ASSERT_FALSE(issues);
  EXPECT_EQ(issues.error().Text, "Get " + target.Root() +
                                     "jira/rest/api/2/search: 401 Unauthorized: You are not "
                                     "authenticated. (redirected from " +
                                     origin.Root() +
                                     "rest/api/2/search?fields=*all&maxResults=1000, so the request carried no "
                                     "credentials: set JIRA_ROOT to the final location)");
}

TEST(Search, AWholeFirstValueIsNotHeldUpByWhatFollows) {
  const std::string answer = R"({"issues":[{"key":"DO-1","fields":{"description":"a \"}\" inside"}}]})";
  struct Case {
    const char* name;
    Reply reply;
    bool prompt = true;  // else it ends when the server closes
  } cases[] = {
      {"a longer Content-Length",
       [&] {
         Reply r = Json(answer + "\n");
         r.announcedLength = answer.size() + 1000;
         r.holdOpen = 15s;
         return r;
       }()},
      {"a chunked stream left open",
       [&] {
         Reply r = Json(answer);
         r.chunked = true;
         r.holdOpen = 15s;
         return r;
       }()},
      {"the same, compressed",
       [&] {
         Reply r = Json(answer);
         r.chunked = true;
         r.gzip = true;
         r.holdOpen = 15s;
         return r;
       }()},
      // Something after the value: the listing ends when the server closes.
      {"something after the value, left open a while",
       [&] {
         Reply r = Json(answer + " <html>");
         r.chunked = true;
         r.holdOpen = 1s;
         return r;
       }(),
       false},
      // Refused by the decoding as it arrives, then inflated whole.
      {"the same, compressed",
       [&] {
         Reply r = Json(answer + " <html>");
         r.chunked = true;
         r.gzip = true;
         r.holdOpen = 1s;
         return r;
       }(),
       false},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) { return c.reply; });
    auto client = MakeClient(server.Root());
    auto start = std::chrono::steady_clock::now();
    auto issues = List(*client, kJql);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
    EXPECT_EQ(Keys(*issues), "DO-1") << c.name;
    if (c.prompt) {
      EXPECT_LT(took, 5s) << c.name << ": the listing waited for the server to close";
    }
  }
}

// Only a whole first value ends an answer early: one that pauses after an
// issue object, or after an array inside it, is waited for.
TEST(Search, AnAnswerThatPausesInsideItsValueIsWaitedFor) {
  const std::string answer =
      R"({"issues":[{"key":"DO-1","fields":{"labels":["a"],"description":"d"}},{"key":"DO-2"}]})";
  struct Case {
    const char* name;
    size_t pauseAt;
  } cases[] = {
      {"after an issue object", answer.find(R"(,{"key":"DO-2")")},
      {"after an array in an issue", answer.find(R"(],"description")") + 1},
  };
  for (const Case& c : cases) {
    Reply reply = Json(answer);
    reply.pauseAt = c.pauseAt;
    reply.pauseFor = 300ms;
    FakeJira server([&](const HttpRequest&) { return reply; });
    auto client = MakeClient(server.Root());
    auto issues = List(*client, kJql);
    ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
    EXPECT_EQ(Keys(*issues), "DO-1,DO-2") << c.name;
  }
}

// Next page tokens up to 64 KiB are followed; a longer one ends the listing.
TEST(CloudSearch, APageTokenOfTheLimitIsFollowed) {
  for (size_t size : {kLimits.pageToken, kLimits.pageToken + 1}) {
    const std::string token(size, 't');
    FakeJira server([&](const HttpRequest& r) {
      if (r.target.starts_with("/rest/api/2/search?")) return Refusal(410, "Gone", CloudJira::kGoneBody);
      if (r.method == "POST") return Refusal(404, "Not Found", "");
      if (!r.Query("nextPageToken")) {
        return Json(R"({"issues":[{"key":"C-1"}],"nextPageToken":")" + token + R"(","isLast":false})");
      }
      return Json(R"({"issues":[{"key":"C-2"}],"isLast":true})");
    });
    auto client = MakeClient(server.Root());
    auto issues = List(*client, kJql);
    if (size == kLimits.pageToken) {
      ASSERT_TRUE(issues) << size << ": " << issues.error().Text;
      EXPECT_EQ(Keys(*issues), "C-1,C-2");
    } else {
      ASSERT_FALSE(issues) << size;
      EXPECT_TRUE(
          issues.error().Text.ends_with(": the next page token it names is longer than 64 KiB, which no Jira "
                                        "sends"))
          << issues.error().Text;
    }
  }
}

// What a failed decoding adds: a guess at a login page only where the
// answer's type names no JSON, in whatever letter case.
TEST(Search, ALoginPageIsGuessedOnlyForAnswersThatAreNotJson) {
  struct Case {
    const char* type;
    bool guess;
  } cases[] = {{"text/html", true}, {"Application/JSON", false}, {"application/json;charset=UTF-8", false}};
  for (const Case& c : cases) {
    Reply reply = Json("{\"issues\":[");
    reply.headers = {{"Content-Type", c.type}};
    FakeJira server([&](const HttpRequest&) { return reply; });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, kJql, {}, {details.get()});
    ASSERT_FALSE(issues) << c.type;
    EXPECT_EQ(issues.error().Text.find("a login or proxy page?") != std::string::npos, c.guess)
        << c.type << ": " << issues.error().Text;
  }
}

// Secrets shorter than 4 bytes are not looked for: they would mask parts of
// ordinary words. From 4 bytes on, every one is masked.
TEST(Search, ShortSecretsAreNotLookedForInWords) {
  struct Case {
    const char* password;
    std::string shown;
  } cases[] = {
      {"abc", "400 Bad Request: abcdef abc"},
      {"abcd", "400 Bad Request: xxxxxef xxxxx"},
  };
  for (const Case& c : cases) {
    setenv("JIRA_PASSWORD", c.password, 1);
    FakeJira server([&](const HttpRequest&) {
      return Refusal(400, "Bad Request",
                     std::string(R"({"errorMessages":["abcdef )") + (c.password[3] ? "abcd" : "abc") + "\"]}");
    });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, kJql, {}, {details.get()});
    ASSERT_FALSE(issues) << c.password;
    EXPECT_TRUE(issues.error().Text.ends_with(": " + c.shown)) << c.password << ": " << issues.error().Text;
    unsetenv("JIRA_PASSWORD");
  }
}

// A listing's records stay charged to the memory for answers for as long
// as whoever keeps them holds the charge ListCharged hands on.
TEST(Search, TheRecordsOfAListingStayChargedWhileHeld) {
  const std::string description(size_t{20} << 20, 'd');
  FakeJira server([&](const HttpRequest&) { return Json(Answer({IssueJson("DO-1", description)})); });
  auto client = MakeClient(server.Root());
  auto listed = ListCharged(*client, kJql);
  ASSERT_TRUE(listed) << listed.error().Text;
  ASSERT_TRUE(listed->Charge);
  EXPECT_FALSE(RoomFor(kLimits.bodies - (10 << 20))) << "the records are not charged";
  listed->Charge.reset();
  EXPECT_TRUE(RoomFor(kLimits.bodies - (10 << 20))) << "the charge was not given back";
}

// A growth of a body kept whole is charged before it is taken: with the
// budget all but taken, an answer inflated whole fails, where the same
// answer lists once the budget is free.
TEST(Search, AGrowingBodyIsChargedForItsGrowth) {
  // Something after the value: the stream refuses it, and it is inflated whole.
  const std::string answer = R"({"issues":[{"key":"DO-1"}],"x":")" + std::string(size_t{60} << 20, 'x') + R"("} x)";
  Reply reply = Json(answer);
  reply.gzip = true;
  FakeJira server([&](const HttpRequest&) { return reply; });
  auto client = MakeClient(server.Root());
  for (bool taken : {true, false}) {
    BodyCharge held;
    if (taken) {
      ASSERT_TRUE(held.Cover(kLimits.bodies - (40 << 20)));
    }
    auto issues = List(*client, kJql);
    if (taken) {
      ASSERT_FALSE(issues);
      EXPECT_TRUE(issues.error().Text.ends_with(": " + kTooMany)) << issues.error().Text;
    } else {
      ASSERT_TRUE(issues) << issues.error().Text;
    }
  }
}

TEST(Search, AnswersBeyondTheLimitFailAtOnce) {
  const std::string tooLarge = ": the answer was larger than 128 MiB, the most zorvfs reads";
  std::string ones;
  for (int i = 0; i < 4096; ++i) ones += "1,";
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"a chunked answer that never ends",
       [&] {
         Reply r = Json(R"({"x":[)");
         r.endless = ones;
         return r;
       }()},
      {"a Content-Length over the limit",
       [&] {
         Reply r = Json("{}");
         r.announcedLength = size_t{200} << 20;
         r.holdOpen = 15s;
         return r;
       }()},
      {"gzip that inflates past the limit",
       [&] {
         std::string bomb = R"({"x":[)";
         bomb.reserve(size_t{150} << 20);
         while (bomb.size() < (size_t{150} << 20)) bomb += ones;
         Reply r = Json(bomb + "1]}");
         r.gzip = true;
         return r;
       }()},
      {"an error answer in gzip that inflates past the limit",
       [&] {
         std::string bomb = R"({"errorMessages":[")" + std::string(size_t{150} << 20, 'e') + R"("]})";
         Reply r = Refusal(400, "Bad Request", bomb);
         r.gzip = true;
         return r;
       }()},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) { return c.reply; });
    auto client = MakeClient(server.Root());
    auto start = std::chrono::steady_clock::now();
    auto issues = List(*client, kJql);
    ASSERT_FALSE(issues) << c.name;
    EXPECT_EQ(issues.error().Text, "Get " + server.Root() + "rest/api/2/search?fields=*all&maxResults=1000&jql=" +
                                       QueryEscape(kJql) + tooLarge)
        << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name;
  }
}

// What a listing charged to the memory for answers is given back when it
// ends, whether it listed or was refused: more listings than the budget
// holds at once, one after another, all succeed.
// The limit is inclusive, as its message says: an answer of exactly 128 MiB
// lists, one byte more is refused, however it is sent.
TEST(Search, AnAnswerOfExactlyTheLimitLists) {
  struct Case {
    const char* name;
    size_t size;
    bool chunked, gzip;
    std::string after;  // what follows the value
    bool lists;
  } cases[] = {
      {"plain, at the limit", kLimits.body, false, false, "", true},
      {"chunked, at the limit", kLimits.body, true, false, "", true},
      {"gzip, at the limit", kLimits.body, false, true, "", true},
      {"gzip, at the limit, read whole for what follows the value", kLimits.body, false, true, " x", true},
      {"plain, a byte over", kLimits.body + 1, false, false, "", false},
      {"chunked, a byte over", kLimits.body + 1, true, false, "", false},
      {"gzip, a byte over", kLimits.body + 1, false, true, "", false},
      {"gzip, a byte over, read whole for what follows the value", kLimits.body + 1, false, true, " x", false},
  };
  for (const Case& c : cases) {
    const std::string head = R"({"issues":[{"key":"DO-1"}],"x":")", tail = R"("})" + c.after;
    Reply reply = Json(head + std::string(c.size - head.size() - tail.size(), 'p') + tail);
    reply.chunked = c.chunked;
    reply.gzip = c.gzip;
    FakeJira server([&](const HttpRequest&) { return reply; });
    auto client = MakeClient(server.Root());
    auto issues = List(*client, kJql);
    if (c.lists) {
      ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
      EXPECT_EQ(Keys(*issues), "DO-1") << c.name;
    } else {
      ASSERT_FALSE(issues) << c.name;
      EXPECT_TRUE(issues.error().Text.ends_with(": " + kTooLarge)) << c.name << ": " << issues.error().Text;
    }
  }
}

TEST(Search, TheBudgetGetsBackWhatItCharged) {
  std::string big = R"({"issues":[{"key":"DO-1","fields":{"description":")" + std::string(10 << 20, 'd') + R"("}}]})";
  std::string bomb = R"({"x":")" + std::string(size_t{130} << 20, 'b') + R"("})";
  const std::string bigGzip = Gzip(big), bombGzip = Gzip(bomb);
  std::atomic<int> mode{0};
  FakeJira server([&](const HttpRequest&) {
    if (mode == 0) return Json(big);
    Reply r = Json(mode == 2 ? bombGzip : bigGzip);
    r.headers.push_back({"Content-Encoding", "gzip"});
    return r;
  });
  auto client = MakeClient(server.Root());
  for (int i = 0; i < 48; ++i) {
    // Plain and compressed answers of 10 MiB; every eighth one too large.
    mode = i % 8 == 7 ? 2 : i % 2;
    auto issues = List(*client, kJql);
    if (mode == 2) {
      ASSERT_FALSE(issues) << i;
      EXPECT_TRUE(issues.error().Text.ends_with(": the answer was larger than 128 MiB, the most zorvfs reads"))
          << i << ": " << issues.error().Text;
      continue;
    }
    ASSERT_TRUE(issues) << i << ": " << issues.error().Text;
    EXPECT_EQ((*issues)[0]->Fields.Description.size(), size_t{10} << 20) << i;
  }
}

TEST(Search, AnswersOfListingsAtOnceShareOneBudget) {
  // 70 MB each, then the server pauses: every body then holds a buffer of
  // 128 MiB, and three of them do not fit in 320 MiB.
  std::string body = R"({"x":[)";
  while (body.size() < (size_t{70} << 20)) body += "1,1,1,1,1,1,1,1,";
  std::atomic<bool> whole{false};
  FakeJira server([&](const HttpRequest&) {
    if (whole) return Json(body + "1]}");
    Reply r = Json(body);
    r.chunked = true;
    r.holdOpen = 1s;
    return r;
  });
  auto client = MakeClient(server.Root());
  // Again and again: what a refused listing charged goes back too.
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> errors(3);
    std::vector<std::thread> listings;
    for (size_t i = 0; i < errors.size(); ++i) {
      listings.emplace_back([&, i] {
        auto issues = List(*client, kJql);
        errors[i] = issues ? "listed" : issues.error().Text;
      });
    }
    for (auto& t : listings) t.join();
    size_t budget = 0;
    for (const std::string& e : errors) {
      EXPECT_NE(e, "listed");
      if (e.ends_with(": the answers of the listings running at once took more than 320 MiB")) ++budget;
    }
    EXPECT_GE(budget, 1u) << round << ": " << errors[0] << "\n" << errors[1] << "\n" << errors[2];
  }
  whole = true;
  auto alone = List(*client, kJql);
  EXPECT_TRUE(alone) << "a listing alone, after the refused ones: " << alone.error().Text;
}

TEST(Search, BusyServersAreAskedAgainAfterTheirWait) {
  const std::string inTwoSeconds = HttpDate(std::chrono::system_clock::now() + 2s);
  struct Case {
    const char* name;
    int status;
    std::vector<std::optional<std::string>> retryAfter;  // one refusal per entry, then the answer
    bool listed;
    size_t requests;
    std::vector<long> waited;  // seconds, each wait in turn; -1 for one of one or two seconds
  } cases[] = {
      {"429 with a wait of 1 s", 429, {"1"}, true, 2, {1}},
      {"503 with a wait of 0 s, three times", 503, {"0", "0", "0"}, true, 4, {0, 0, 0}},
      {"a fourth refusal", 429, {"0", "0", "0", "0"}, false, 4, {0, 0, 0}},
      {"no Retry-After", 429, {std::nullopt}, false, 1, {}},
      {"an empty Retry-After", 429, {""}, false, 1, {}},
      {"a wait beyond the minute", 429, {"61"}, false, 1, {}},
      {"a wait of exactly the minute", 429, {"60"}, true, 2, {60}},
      // The minute is for the whole listing: 25 and 25 leave 10 s.
      {"three waits of 25 s", 429, {"25", "25", "25"}, false, 3, {25, 25}},
      {"a wait that is not a number nor a date", 429, {"soon"}, false, 1, {}},
      {"a date long past", 429, {"Wed, 21 Oct 2015 07:28:00 GMT"}, true, 2, {0}},
      {"a date two seconds ahead", 503, {inTwoSeconds}, true, 2, {-1}},
  };
  for (const Case& c : cases) {
    std::atomic<size_t> served{0};
    FakeJira server([&](const HttpRequest&) {
      size_t n = served++;
      if (n >= c.retryAfter.size()) return Json(R"({"issues":[{"key":"DO-1"}]})");
      Reply r = Json(R"({"errorMessages":["Rate limit exceeded."]})");
      r.status = c.status;
      r.reason = c.status == 429 ? "Too Many Requests" : "Service Unavailable";
      if (c.retryAfter[n]) r.headers.push_back({"Retry-After", *c.retryAfter[n]});
      return r;
    });
    auto client = MakeClient(server.Root());
    Captured details, notices;
    std::vector<long> waited;
    auto issues = List(*client, kJql, {},
                       {details.get(), notices.get(), [&](std::chrono::seconds s) { waited.push_back(s.count()); }});
    std::string out = details.Text();
    std::string err = notices.Text();
    EXPECT_EQ(server.RequestCount(), c.requests) << c.name;
    ASSERT_EQ(waited.size(), c.waited.size()) << c.name;
    for (size_t i = 0; i < waited.size(); ++i) {
      if (c.waited[i] == -1) {
        EXPECT_TRUE(waited[i] == 1 || waited[i] == 2) << c.name << ": " << waited[i];
        continue;
      }
      EXPECT_EQ(waited[i], c.waited[i]) << c.name << ", wait " << i;
      EXPECT_NE(err.find(": waiting " + std::to_string(c.waited[i]) + " s as the server asks"), std::string::npos)
          << c.name << ": " << err;
    }
    size_t waits = c.requests - 1;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(waits)) << c.name << ": " << err;
    if (waits > 0) {
      EXPECT_TRUE(err.starts_with("Get " + server.Root() + "rest/api/2/search?")) << err;
      EXPECT_NE(err.find(": waiting "), std::string::npos) << err;
    }
    if (c.listed) {
      ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
      EXPECT_EQ(Keys(*issues), "DO-1") << c.name;
    } else {
      ASSERT_FALSE(issues) << c.name;
      EXPECT_TRUE(issues.error().Text.ends_with(std::string(": ") + std::to_string(c.status) +
                                                " Too Many Requests: Rate limit exceeded."))
          << c.name << ": " << issues.error().Text;
      EXPECT_EQ(out, std::to_string(c.status) + "\n") << c.name;
    }
  }
}

// A server that sends fewer issues than it holds, and fewer than asked for,
// caps its page: one notice says so, and the listing shows what came.
TEST(Search, ACappedPageIsNoticed) {
  auto issues = [](int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) list += (i > 1 ? R"(,{"key":"DO-)" : R"({"key":"DO-)") + std::to_string(i) + "\"}";
    return list;
  };
  struct Case {
    const char* name;
    std::string body;
    size_t listed;
    std::string notice;  // after "Get URL: "; empty for none
  } cases[] = {
      {"50 of 120", R"({"maxResults":50,"total":120,"issues":[)" + issues(50) + "]}", 50,
       "the server sent 50 of 120 issues: zorvfs shows those"},
      {"all there is", R"({"total":50,"issues":[)" + issues(50) + "]}", 50, ""},
      {"a thousand of more, as asked", R"({"total":1500,"issues":[)" + issues(1000) + "]}", 1000, ""},
      {"a total that is no whole number", R"({"total":"many","issues":[)" + issues(5) + "]}", 5, ""},
      {"no total", R"({"issues":[)" + issues(5) + "]}", 5, ""},
      // It says only what the answer shows: not a page limit of its own.
      {"2 of 6, from a later start", R"({"startAt":1,"maxResults":40,"total":6,"issues":[)" + issues(2) + "]}", 2,
       "the server sent 2 of 6 issues: zorvfs shows those"},
      // Something after the value: the exact decoder reads the total too.
      {"50 of 120, read exactly", R"({"total":120,"issues":[)" + issues(50) + "]} <after>", 50,
       "the server sent 50 of 120 issues: zorvfs shows those"},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) { return Json(c.body); });
    auto client = MakeClient(server.Root());
    Captured notices;
    auto listed = List(*client, kJql, {}, {stdout, notices.get()});
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().Text;
    EXPECT_EQ(listed->size(), c.listed) << c.name;
    std::string expected = c.notice.empty()
                               ? ""
                               : "Get " + server.Root() +
                                     "rest/api/2/search?fields=*all&maxResults=1000&jql=" + QueryEscape(kJql) + ": " +
                                     c.notice + "\n";
    EXPECT_EQ(notices.Text(), expected) << c.name;
  }
}

// A notice quotes the server's status reason: escaped, on one line.
TEST(Search, WaitNoticesEscapeWhatTheServerSays) {
  std::atomic<int> served{0};
  FakeJira server([&](const HttpRequest&) {
    if (served++ > 0) return Json(R"({"issues":[]})");
    Reply r = Json("{}");
    r.status = 429;
    r.reason = "Slow\x1b[2J down\x7f\x01";
    r.headers = {{"Retry-After", "0"}};
    return r;
  });
  auto client = MakeClient(server.Root());
  Captured notices;
  ASSERT_TRUE(List(*client, kJql, {}, {stdout, notices.get()}));
  EXPECT_EQ(notices.Text(), "Get " + server.Root() +
                                "rest/api/2/search?fields=*all&maxResults=1000&jql=" + QueryEscape(kJql) +
                                ": 429 Slow\\x1b[2J down\\x7f\\x01: waiting 0 s as the server asks, then asking "
                                "again (1 of 3)\n");
}

TEST(Search, WaitsEndOnAnInterruptOrAnUnmount) {
  FakeJira server([](const HttpRequest&) {
    Reply r;
    r.status = 429;
    r.reason = "Too Many Requests";
    r.headers = {{"Retry-After", "30"}};
    return r;
  });
  struct Case {
    const char* name;
    bool unmount;
    std::string reason;
  } cases[] = {{"interrupt", false, "request interrupted"}, {"unmount", true, "the file system is shutting down"}};
  for (const Case& c : cases) {
    auto client = MakeClient(server.Root());
    std::atomic<bool> interrupted{false};
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      c.unmount ? client->AbortAll() : void(interrupted = true);
    });
    Captured notices;
    auto start = std::chrono::steady_clock::now();
    auto issues = List(*client, kJql, [&] { return interrupted.load(); }, {stdout, notices.get()});
    auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(issues) << c.name;
    EXPECT_TRUE(issues.error().Text.ends_with(": " + c.reason)) << issues.error().Text;
    EXPECT_LT(took, 10s) << c.name << ": the 30 s wait did not end";
  }
}

}  // namespace
}  // namespace zorv::testing
