// The Jira client against a fake server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "internal/decode_thread.h"
#include "internal/json_decode.h"
#include "internal/search_consumer.h"
#include "internal/transfer.h"
#include "jiraclient.h"
#include "tests/integration/answers.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/mount_fixture.h"
#include "tests/integration/test_client.h"
#include "tests/integration/tls_server.h"
#include "zorv.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPath = "api/2/search?fields=*all&maxResults=1000&jql=sprint+in+openSprints%28%29";

class Credentials {
 public:
  Credentials(const char* user, const char* password) { Set(user, password); }
  ~Credentials() {
    unsetenv("JIRA_USER");
    unsetenv("JIRA_PASSWORD");
    unsetenv("JIRA_TOKEN");
  }
  static void Set(const char* user, const char* password) {
    user ? setenv("JIRA_USER", user, 1) : unsetenv("JIRA_USER");
    password ? setenv("JIRA_PASSWORD", password, 1) : unsetenv("JIRA_PASSWORD");
  }
};

TEST(Client, WhatTheServerReceives) {
  FakeJira server([](const HttpRequest&) { return Json(R"({"issues":[]})"); });
  Credentials creds("ann", "pw");
  auto client = MakeClient(server.Root());
  auto r = client->Get(kPath);
  ASSERT_TRUE(r) << r.error().Text;
  EXPECT_EQ(r->StatusCode, 200);
  EXPECT_EQ(r->Status, "200 OK");
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/rest/" + kPath);
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_EQ(req.HeaderNames(),
            (std::vector<std::string>{"Host", "User-Agent", "Authorization", "Content-Type", "Accept-Encoding"}));
  EXPECT_EQ(req.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(req.Header("Authorization"), "Basic YW5uOnB3");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(req.body, "");
}

TEST(Client, PostSendsItsBodyWithoutExpect) {
  FakeJira server([](const HttpRequest&) { return Json("{}"); });
  auto client = MakeClient(server.Root());
  std::string payload(5000, 'p');
  ASSERT_TRUE(client->Post("api/2/issue", payload));
  ASSERT_TRUE(client->Put("api/2/issue/DO-1", std::string("{}")));
  auto requests = server.Requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, payload);
  EXPECT_FALSE(requests[0].Header("Expect"));
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
}

TEST(Client, CredentialsAreReadAtEveryRequest) {
  FakeJira server([](const HttpRequest&) { return Json("{}"); });
  auto client = MakeClient(server.Root());
  Credentials creds(nullptr, nullptr);
  ASSERT_TRUE(client->Get(kPath));
  Credentials::Set("ann", "first");
  ASSERT_TRUE(client->Get(kPath));
  Credentials::Set("ann", "second");
  ASSERT_TRUE(client->Get(kPath));
  auto requests = server.Requests();
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic Og==");
  EXPECT_EQ(requests[1].Header("Authorization"), BasicAuthorization("ann", "first"));
  EXPECT_EQ(requests[2].Header("Authorization"), BasicAuthorization("ann", "second"));
}

TEST(Client, TokenReplacesBasicCredentials) {
  FakeJira target([](const HttpRequest&) { return Json(R"({"issues":[]})"); });
  FakeJira server([&](const HttpRequest& req) {
    if (req.target.find("moved") == std::string::npos) return Json("{}");
    Reply r;
    r.status = 302;
    r.headers = {{"Location", target.Root() + "rest/there"}};
    return r;
  });
  Credentials creds("ann", "pw");
  auto client = MakeClient(server.Root());
  struct Case {
    const char* name;
    const char* token;  // null: unset
    std::string authorization;
  } cases[] = {
      {"unset", nullptr, "Basic YW5uOnB3"},
      {"empty", "", "Basic YW5uOnB3"},
      {"set", "NjY0MjE0ODk6tok/en+=", "Bearer NjY0MjE0ODk6tok/en+="},
      // As $(cat token) leaves a file saved with CRLF line ends.
      {"with the CR of a line end", "tok\r", "Bearer tok"},
      {"with a line end", "tok\r\n", "Bearer tok"},
  };
  for (const Case& c : cases) {
    c.token ? setenv("JIRA_TOKEN", c.token, 1) : unsetenv("JIRA_TOKEN");
    size_t before = server.RequestCount();
    ASSERT_TRUE(client->Get(kPath)) << c.name;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    std::vector<std::string> authorizations;
    for (auto& [name, value] : requests.back().headers) {
      if (strcasecmp(name.c_str(), "Authorization") == 0) authorizations.push_back(value);
    }
    EXPECT_EQ(authorizations, std::vector<std::string>{c.authorization}) << c.name << ": one Authorization only";
  }
  // A control character inside would add a header line of its own: such a
  // request is never sent, and its error shows no part of the value.
  for (const char* bad : {"secret\r\nX-Injected: yes", "sec\nret", "sec\x7fret", "two\n\n"}) {
    for (const char* name : {"JIRA_TOKEN", "JIRA_USER"}) {
      unsetenv("JIRA_TOKEN");
      setenv(name, bad, 1);
      size_t before = server.RequestCount() + target.RequestCount();
      auto r = client->Get(kPath);
      ASSERT_FALSE(r) << name << " " << bad;
      EXPECT_EQ(r.error().Text, "Get " + server.Root() + "rest/" + kPath + ": " + name +
                                    " holds a control character: give the " +
                                    (name == std::string("JIRA_TOKEN") ? "token" : "user") + " alone, on one line");
      EXPECT_EQ(server.RequestCount() + target.RequestCount(), before) << name << ": sent";
    }
    setenv("JIRA_USER", "ann", 1);
  }
  {
    // The same through a root with a password: the error shows it masked.
    auto withPassword = MakeClient("http://me:root-pw@127.0.0.1:" + std::to_string(server.Port()) + "/");
    setenv("JIRA_TOKEN", "sec\nret", 1);
    auto r = withPassword->Get(kPath);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text, "Get http://me:xxxxx@127.0.0.1:" + std::to_string(server.Port()) + "/rest/" + kPath +
                                  ": JIRA_TOKEN holds a control character: give the token alone, on one line");
    unsetenv("JIRA_TOKEN");
  }
  // A caller's own Authorization header is replaced, in any letter case.
  unsetenv("JIRA_TOKEN");
  for (const char* own : {"Authorization: Bearer caller", "authorization: Basic Y2FsbGVyOg=="}) {
    ASSERT_TRUE(client->Do(Request{"GET", kPath, {own, "X-Kept: yes"}, std::nullopt, {}, {}}));
    auto req = server.Requests().back();
    std::vector<std::string> authorizations;
    for (auto& [name, value] : req.headers) {
      if (strcasecmp(name.c_str(), "Authorization") == 0) authorizations.push_back(value);
    }
    EXPECT_EQ(authorizations, std::vector<std::string>{"Basic YW5uOnB3"}) << own;
    EXPECT_EQ(req.Header("X-Kept"), "yes");
  }
  // A redirect's follow-up carries the token no more than the password.
  ASSERT_TRUE(client->Get("moved"));
  EXPECT_FALSE(target.Requests().at(0).Header("Authorization"));
}

// A successful compressed answer is decoded while it arrives, and the
// consumer holds little of it at any time. A plain one, and one the stream
// decoder refuses, it keeps whole; any other answer comes whole without it.
// Each has the same reason where it broke.
TEST(Client, CompressedAnswersGoToTheConsumer) {
  std::string answer = R"({"issues":[)";
  for (int i = 0; i < 1000; ++i)
    answer += (i ? "," : "") + IssueJson("DO-" + std::to_string(i), std::string(20000, 'd'));
  answer += "]}";
  struct Case {
    const char* name;
    Reply reply;
    bool streamed;
    std::optional<std::string> bodyError;
  } cases[] = {
      {"a whole answer",
       [&] {
         Reply r = Json(answer);
         r.gzip = true;
         return r;
       }(),
       true, std::nullopt},
      {"a whole answer, plain", Json(answer), false, std::nullopt},
      {"something after the value",
       [&] {
         Reply r = Json(answer + " <html>");
         r.gzip = true;
         return r;
       }(),
       false, std::nullopt},
      {"a refusal",
       [&] {
         Reply r = Refusal(400, "Bad Request", answer);
         r.gzip = true;
         return r;
       }(),
       false, std::nullopt},
      {"the stream cut short",
       [&] {
         Reply r = Json("");
         r.headers.push_back({"Content-Encoding", "gzip"});
         std::string zipped = Gzip(answer);
         r.body = zipped.substr(0, zipped.size() - 12);
         return r;
       }(),
       false, "unexpected EOF"},
      {"a whole value, then the stream cut short",
       [&] {
         Reply r = Json("");
         r.headers.push_back({"Content-Encoding", "gzip"});
         std::string zipped = Gzip(answer + std::string(100000, ' '));
         r.body = zipped.substr(0, zipped.size() - 12);
         return r;
       }(),
       false, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) { return c.reply; });
    auto client = MakeClient(server.Root());
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
    auto response = client->Get(kPath, {}, consumer);
    ASSERT_TRUE(response) << c.name << ": " << response.error().Text;
    // Only a successful answer goes to the request's consumer.
    SearchConsumer::Outcome out{.kept = {.bytes = response->Body, .error = response->BodyError}};
    EXPECT_EQ(consumer->Began(), response->StatusCode == 200) << c.name;
    if (consumer->Began()) {
      EXPECT_TRUE(response->Body.empty()) << c.name << ": the transfer kept the body too";
      ASSERT_TRUE(RunOnDecodeThread([&] { out = consumer->Conclude(response->BodyError); })) << c.name;
    }
    EXPECT_EQ(out.search.has_value(), c.streamed) << c.name;
    EXPECT_EQ(out.kept.refused, nullptr) << c.name;
    EXPECT_EQ(out.kept.error, c.bodyError) << c.name;
    if (!c.streamed) {
      // The body as it would have come without a consumer.
      const std::string& body = out.kept.bytes;
      EXPECT_TRUE(answer.starts_with(body.substr(0, answer.size())) && body.size() > 1000)
          << c.name << ": " << body.size() << " bytes";
      continue;
    }
    ASSERT_EQ(out.search->Issues.size(), 1000u) << c.name;
    EXPECT_EQ(out.search->Issues[999]->Key, "DO-999") << c.name;
    EXPECT_EQ(out.search->Issues[999]->Fields.Description, std::string(20000, 'd')) << c.name;
    EXPECT_LT(consumer->MostHeld(), answer.size() / 4) << c.name << ": the consumer held much of the body";
  }
}

// The transfer thread hands a compressed answer's bytes to the decode
// thread and never waits for it. While decoding is held up, the listing
// whose answer fills its queue is paused alone: another exchange is
// answered, and an exchange that waits for its server ends on its
// interrupt. The paused listing ends whole once decoding goes on.
TEST(Client, TheTransferNeverWaitsForDecoding) {
  // About 8 MB that gzip makes little smaller: far more than the queue takes.
  std::mt19937 random(7);
  std::string answer = R"({"issues":[)";
  for (int i = 0; i < 1000; ++i) {
    std::string text(8000, ' ');
    for (char& ch : text) ch = "0123456789ABCDEF"[random() & 15];
    answer += (i ? "," : "") + IssueJson("DO-" + std::to_string(i), text);
  }
  answer += "]}";
  FakeJira server([&](const HttpRequest& r) {
    if (r.target.starts_with("/rest/slow")) {
      Reply waits = Json("{}");
      waits.delay = 30s;
      return waits;
    }
    Reply reply = Json(r.target.starts_with("/rest/api/2/search") ? answer : "{}");
    reply.gzip = true;
    return reply;
  });
  auto client = MakeClient(server.Root());

  // The decode thread is held until the test lets it go, or for 30 s.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  auto held = std::make_shared<std::atomic<bool>>(true);
  PostToDecodeThread([released, &holding, held] {
    holding.set_value();
    released.wait_for(30s);
    *held = false;
  });
  holding.get_future().wait();

  auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
  HttpResult listed = std::unexpected(HttpError{"not run", std::nullopt});
  std::thread listing([&] { listed = client->Get("api/2/search", {}, consumer); });
  // The answer arrives and fills the queue; then the transfer pauses.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!consumer->Full() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Every check up to the release goes on after a failure: the threads end.
  EXPECT_TRUE(consumer->Full());
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(consumer->Queued(), kLimits.queue + kLimits.piece) << "the transfer was not paused";

  auto plain = client->Get("plain");
  EXPECT_TRUE(*held) << "the exchange waited for the decode thread";
  EXPECT_TRUE(plain && plain->StatusCode == 200) << (plain ? plain->Status : plain.error().Text);

  std::atomic<bool> interrupted{false};
  std::thread interrupter([&] {
    server.WaitForRequests(3);
    interrupted = true;
  });
  auto waited = client->Get("slow", [&] { return interrupted.load(); });
  interrupter.join();
  EXPECT_TRUE(*held) << "the interrupt waited for the decode thread";
  EXPECT_EQ(waited ? "answered" : waited.error().Text, "Get " + server.Root() + "rest/slow: request interrupted");

  release.set_value();
  listing.join();
  ASSERT_TRUE(listed) << listed.error().Text;
  SearchConsumer::Outcome out;
  ASSERT_TRUE(RunOnDecodeThread([&] { out = consumer->Conclude(listed->BodyError); }));
  ASSERT_TRUE(out.search) << out.kept.error.value_or("");
  ASSERT_EQ(out.search->Issues.size(), 1000u);
  EXPECT_EQ(out.search->Issues.back()->Key, "DO-999");
  EXPECT_EQ(out.search->Issues.back()->Fields.Description.size(), 8000u);
}

// Only a request's consumer can tell that a body holds a whole value: a
// request without one reads the body to its end, also where a server holds
// the connection after it.
TEST(Client, ARequestWithoutAConsumerIsWaitedFor) {
  const std::string answer = R"({"issues":[]})";
  FakeJira server([&](const HttpRequest&) {
    Reply r = Json(answer);
    r.chunked = true;
    r.holdOpen = 1s;
    return r;
  });
  auto client = MakeClient(server.Root());
  auto start = std::chrono::steady_clock::now();
  auto response = client->Get("api/2/search");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(response) << response.error().Text;
  EXPECT_EQ(response->Body, answer);
  // The server closed the chunked stream without its last chunk.
  EXPECT_TRUE(response->BodyError);
  EXPECT_GE(took, 1s) << "the body was cut at the value's end";
}

TEST(Client, GzipAnswersAreDecoded) {
  FakeJira server([](const HttpRequest&) {
    Reply r = Json(R"({"issues":[{"key":"DO-1","fields":{"description":"zipped"}}]})");
    r.gzip = true;
    return r;
  });
  auto client = MakeClient(server.Root());
  auto issues = List(*client, "project = DO");
  ASSERT_TRUE(issues) << issues.error().Text;
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ((*issues)[0]->Fields.Description, "zipped");
}

TEST(Client, CookiesAreKeptAndSent) {
  FakeJira server([](const HttpRequest& req) {
    Reply r = Json("{}");
    if (req.target.find("login") != std::string::npos) r.headers.push_back({"Set-Cookie", "JSESSIONID=abc; Path=/"});
    return r;
  });
  auto client = MakeClient(server.Root());
  ASSERT_TRUE(client->Get("login"));
  ASSERT_TRUE(client->Get(kPath));
  auto requests = server.Requests();
  EXPECT_FALSE(requests[0].Header("Cookie"));
  EXPECT_EQ(requests[1].Header("Cookie"), "JSESSIONID=abc");
  auto names = requests[1].HeaderNames();
  EXPECT_EQ(names.size(), 6u);
}

// 2000 answers that each set 50 new cookie names: the jar keeps the newest
// 50 of the domain, so requests stay as small and as fast as at the start.
TEST(Client, TheCookieJarStaysBounded) {
  std::atomic<int> answered{0};
  FakeJira server([&](const HttpRequest&) {
    int n = answered++;
    Reply r = Json("{}");
    for (int i = 0; i < 50; ++i) {
      r.headers.push_back({"Set-Cookie", "c" + std::to_string(n) + "_" + std::to_string(i) + "=v; Path=/"});
    }
    return r;
  });
  auto client = MakeClient(server.Root());
  using Clock = std::chrono::steady_clock;
  auto timed = [&](int count) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) EXPECT_TRUE(client->Get(kPath));
    return Clock::now() - start;
  };
  auto first = timed(200);
  timed(1600);
  auto last = timed(200);
  auto requests = server.Requests();
  std::string cookies = requests.back().Header("Cookie").value_or("");
  EXPECT_EQ(std::count(cookies.begin(), cookies.end(), '='), 50) << cookies.substr(0, 200);
  // The newest are the ones of the answer before.
  EXPECT_NE(cookies.find("c1998_0=v"), std::string::npos) << cookies.substr(0, 200);
  EXPECT_EQ(cookies.find("c1997_"), std::string::npos);
  EXPECT_LT(last, 3 * first + std::chrono::milliseconds(500)) << "requests grew slower with the jar";
}

// Answers that each set one new name: the jar still keeps the newest 50,
// however few each answer brings.
TEST(Client, TheCookieJarStaysBoundedOneCookieAtATime) {
  std::atomic<int> answered{0};
  FakeJira server([&](const HttpRequest&) {
    Reply r = Json("{}");
    r.headers.push_back({"Set-Cookie", "one" + std::to_string(answered++) + "=v; Path=/"});
    return r;
  });
  auto client = MakeClient(server.Root());
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(client->Get(kPath)) << i;
  std::string cookies = server.Requests().back().Header("Cookie").value_or("");
  EXPECT_EQ(std::count(cookies.begin(), cookies.end(), '='), 50) << cookies;
  EXPECT_NE(cookies.find("one118=v"), std::string::npos) << cookies;
  EXPECT_NE(cookies.find("one69=v"), std::string::npos) << cookies;
  EXPECT_EQ(cookies.find("one68=v"), std::string::npos) << cookies;
}

TEST(Client, RedirectsStartFromAnEmptyHeaderSet) {
  struct Case {
    int status;
    std::string method;  // of the follow-up
    bool keepsBody;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}};
  for (const Case& c : cases) {
    FakeJira target([](const HttpRequest&) { return Json(R"({"issues":[]})"); });
    FakeJira origin([&](const HttpRequest&) {
      Reply r;
      r.status = c.status;
      r.reason = "Moved";
      r.headers = {{"Location", target.Root() + "rest/moved"}};
      return r;
    });
    Credentials creds("ann", "pw");
    auto client = MakeClient(origin.Root());
    auto r = client->Post("api/2/search", std::string(R"({"jql":""})"));
    ASSERT_TRUE(r) << r.error().Text;
    EXPECT_EQ(r->StatusCode, 200) << c.status;
    EXPECT_EQ(r->URL, target.Root() + "rest/moved");
    ASSERT_EQ(target.RequestCount(), 1u) << c.status;
    auto follow = target.Requests()[0];
    EXPECT_EQ(follow.method, c.method) << c.status;
    EXPECT_EQ(follow.body, c.keepsBody ? R"({"jql":""})" : "") << c.status;
    EXPECT_FALSE(follow.Header("Authorization")) << c.status;
    EXPECT_FALSE(follow.Header("Content-Type")) << c.status;
    EXPECT_EQ(follow.Header("Referer"), origin.Root() + "rest/api/2/search") << c.status;
  }
}

TEST(Client, OtherStatusesAreAnswers) {
  for (int status : {300, 304, 308, 401, 500}) {
    FakeJira server([&](const HttpRequest&) {
      Reply r;
      r.status = status;
      r.reason = "X";
      r.headers = {{"Location", "/elsewhere"}};
      return r;
    });
    auto client = MakeClient(server.Root());
    auto r = client->Get(kPath);
    ASSERT_TRUE(r) << status;
    EXPECT_EQ(r->StatusCode, status);
    EXPECT_EQ(server.RequestCount(), 1u) << status;
  }
}

TEST(Client, StopsAfterTenRedirects) {
  FakeJira server([](const HttpRequest& req) {
    Reply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", req.target + "x"}};
    return r;
  });
  auto client = MakeClient(server.Root());
  auto r = client->Get("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(server.RequestCount(), 10u);
  EXPECT_EQ(r.error().Text, "Get " + server.Root() + "rest/axxxxxxxxx: stopped after 10 redirects");
  ASSERT_TRUE(r.error().Last);
  EXPECT_EQ(r.error().Last->StatusCode, 302);

  Captured details;
  auto listed = List(*client, "", {}, {details.get()});
  std::string out = details.Text();
  ASSERT_FALSE(listed);
  EXPECT_EQ(out, "302\n");
  EXPECT_EQ(server.Requests().back().target.find("jql="), std::string::npos) << "an empty query sends no jql";
}

TEST(Client, ProxiesFromTheEnvironment) {
  FakeJira proxy([](const HttpRequest&) { return Json(R"({"issues":[]})"); });
  FakeJira direct([](const HttpRequest&) { return Json(R"({"issues":[]})"); });
  ProxyEnv env{proxy.Root(), "", ""};
  auto viaProxy = MakeClient("http://jira.example:8080/", env);
  ASSERT_TRUE(viaProxy->Get(kPath));
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://jira.example:8080/rest/" + kPath);
  EXPECT_EQ(proxy.Requests()[0].Header("Host"), "jira.example:8080");

  auto loopback = MakeClient(direct.Root(), env);
  ASSERT_TRUE(loopback->Get(kPath));
  EXPECT_EQ(direct.RequestCount(), 1u);
  EXPECT_EQ(direct.Requests()[0].target, "/rest/" + kPath);

  // Excluded hosts go direct, here to a name that resolves nowhere.
  auto excluded = MakeClient("http://jira.invalid:1/", ProxyEnv{proxy.Root(), "", "other.example,.invalid"});
  EXPECT_FALSE(excluded->Get(kPath));
  EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST(Client, RootVariantsAndTheirErrors) {
  FakeJira server([](const HttpRequest&) { return Json("{}"); });
  struct Case {
    std::string root;
    std::string error;  // empty: the request reaches the server
    std::string target;
  } cases[] = {
      {"", "Get rest/" + kPath + ": unsupported protocol scheme \"\"", ""},
      {"host:8080/", "Get host:8080/rest/" + kPath + ": unsupported protocol scheme \"host\"", ""},
      {"ftp://h/", "Get ftp://h/rest/" + kPath + ": unsupported protocol scheme \"ftp\"", ""},
      {":8080/", "parse :8080/rest/" + kPath + ": missing protocol scheme", ""},
      // A URL that does not parse is shown with its password masked too.
      {"http://me:s3cret@127.0.0.1:99999999/",
       "parse http://me:xxxxx@127.0.0.1:99999999/rest/" + kPath +
           ": Port number was not a decimal number between 0 and 65535",
       ""},
      {server.Root() + "jira", "", "/jirarest/" + kPath},
      {server.Root() + "jira/", "", "/jira/rest/" + kPath},
      // The path goes out as written, dot segments included.
      {server.Root() + "a/../b/./", "", "/a/../b/./rest/" + kPath},
  };
  for (const Case& c : cases) {
    size_t before = server.RequestCount();
    auto r = MakeClient(c.root)->Get(kPath);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.root << ": " << r.error().Text;
      EXPECT_EQ(server.Requests().back().target, c.target);
    } else {
      ASSERT_FALSE(r) << c.root;
      EXPECT_EQ(r.error().Text, c.error);
      EXPECT_EQ(server.RequestCount(), before) << "nothing is sent for " << c.root;
    }
  }
  auto bareHost = MakeClient("http://127.0.0.1:" + std::to_string(server.Port()))->Get(kPath);
  ASSERT_FALSE(bareHost);
  EXPECT_TRUE(bareHost.error().Text.starts_with("parse http://127.0.0.1:" + std::to_string(server.Port()) + "rest/"))
      << bareHost.error().Text;
  // The port is not the cause: the missing "/" is, and the line says so.
  EXPECT_TRUE(
      bareHost.error().Text.ends_with(": Port number was not a decimal number between 0 and 65535 (JIRA_ROOT "
                                      "does not end with \"/\")"))
      << bareHost.error().Text;
}

TEST(Client, UserInformationIsMaskedAndNotUsed) {
  FakeJira server([](const HttpRequest&) { return Json("{}"); });
  Credentials creds("env-user", "env-pw");
  std::string root = "http://me:url-secret@127.0.0.1:" + std::to_string(server.Port()) + "/";
  ASSERT_TRUE(MakeClient(root)->Get(kPath));
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), BasicAuthorization("env-user", "env-pw"));

  int closedPort;
  {
    FakeJira closed([](const HttpRequest&) { return Reply{}; });
    closedPort = closed.Port();
  }
  auto r = MakeClient("http://me:url-secret@127.0.0.1:" + std::to_string(closedPort) + "/")->Get(kPath);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text.starts_with("Get http://me:xxxxx@127.0.0.1:" + std::to_string(closedPort) + "/rest/"))
      << r.error().Text;
  EXPECT_EQ(r.error().Text.find("url-secret"), std::string::npos);
  EXPECT_EQ(r.error().Text.find("env-pw"), std::string::npos);
}

TEST(Client, FailedSearchesReportStatusAndJiraMessages) {
  struct Case {
    int status;
    std::string reason, body, error;
    std::string target = "rest/api/2/search?fields=*all&maxResults=1000&jql=x";
    std::vector<std::pair<std::string, std::string>> headers = {};
  } cases[] = {
      {403,
       "Forbidden",
       "<html>captcha</html>",
       ": 403 Forbidden (Jira wants a CAPTCHA solved after failed logins: log in once in a browser, then list again)",
       "rest/api/2/search?fields=*all&maxResults=1000&jql=x",
       {{"X-Authentication-Denied-Reason", "CAPTCHA_CHALLENGE; login-url=https://jira.example.com/login.jsp"}}},
      {407, "Proxy Authentication Required", "<html>who are you</html>",
       ": 407 Proxy Authentication Required (the proxy wants credentials: give them in the proxy variable, as "
       "http://user:password@proxy:port/)"},
      {401, "Unauthorized", "<html>login</html>", ": 401 Unauthorized"},
      {400, "Bad Request", R"({"errorMessages":["Field 'sprint' does not exist."],"errors":{}})",
       ": 400 Bad Request: Field 'sprint' does not exist."},
      {403, "Forbidden", R"({"errorMessages":[],"errors":{"jql":"no access"}})", ": 403 Forbidden: no access"},
      {410, "Gone", R"({"errorMessages":["The requested API has been removed. Please migrate."],"errors":{}})",
       ": 410 Gone: The requested API has been removed. Please migrate.",
       // Gone everywhere: the enhanced search, asked next, gives the error.
       "rest/api/2/search/jql?jql=x&fields=summary,description,issuetype,project&maxResults=1000"},
      {500, "Server Error", "", ": 500 Server Error"},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) {
      Reply r = Json(c.body);
      r.status = c.status;
      r.reason = c.reason;
      r.headers.insert(r.headers.end(), c.headers.begin(), c.headers.end());
      return r;
    });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, "x", {}, {details.get()});
    std::string out = details.Text();
    ASSERT_FALSE(issues) << c.status;
    EXPECT_EQ(issues.error().Text, "Get " + server.Root() + c.target + c.error);
    EXPECT_EQ(out, std::to_string(c.status) + "\n");
  }
}

TEST(Client, BrokenBodies) {
  std::string whole = R"({"issues":[{"key":"DO-1","fields":{"description":")" + std::string(3000, 'd') + R"("}}]})";
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: decodes
  } cases[] = {
      {"closed mid-body",
       [&] {
         Reply r = Json(whole);
         r.cutAfter = 100;
         return r;
       }(),
       "unexpected EOF"},
      {"length too long",
       [&] {
         Reply r = Json(whole);
         r.announcedLength = whole.size() + 50;
         return r;
       }(),
       ""},
      {"corrupt gzip",
       [&] {
         Reply r = Json("");
         r.headers.push_back({"Content-Encoding", "gzip"});
         r.body = Gzip(whole);
         for (size_t i = 20; i < 40; ++i) r.body[i] = static_cast<char>(r.body[i] ^ 0x5a);
         return r;
       }(),
       "gzip: "},
      {"gzip cut short",
       [&] {
         Reply r = Json("");
         r.headers.push_back({"Content-Encoding", "gzip"});
         std::string zipped = Gzip(whole);
         r.body = zipped.substr(0, zipped.size() - 12);
         return r;
       }(),
       "unexpected EOF"},
      {"reset",
       [&] {
         Reply r;
         r.reset = true;
         return r;
       }(),
       "Get "},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) { return c.reply; });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, "x", {}, {details.get()});
    if (c.error.empty()) {
      ASSERT_TRUE(issues) << c.name << ": " << issues.error().Text;
      EXPECT_EQ((*issues)[0]->Key, "DO-1");
    } else {
      ASSERT_FALSE(issues) << c.name;
      EXPECT_TRUE(issues.error().Text.starts_with(c.error)) << c.name << ": " << issues.error().Text;
    }
  }
}

TEST(Client, DecodingFailuresPrintTheUnreadRest) {
  std::string page = "<html>" + std::string(2000, 'x') + "</html>";
  std::string late = R"({"issues":[{"key":")" + std::string(2000, 'k') + R"(" x)" + std::string(4000, 'r');
  std::string wrongKind = R"({"issues":5})" + std::string(1000, ' ');
  struct Case {
    const char* name;
    std::string body;
    bool gzip;
    std::string out;  // on standard output
  } cases[] = {
      {"a short page: nothing beyond the first block", "<html>401</html>", false, "\n"},
      {"a long page: beyond the first 512 bytes", page, false, page.substr(512) + "\n"},
      {"the same, compressed", page, true, page.substr(512) + "\n"},
      {"an error in the third block", late, false, late.substr(3584) + "\n"},
      {"a wrong kind: beyond the blocks that hold the whole value", wrongKind, false, wrongKind.substr(512) + "\n"},
  };
  for (const Case& c : cases) {
    FakeJira server([&](const HttpRequest&) {
      Reply r = Json(c.body);
      r.gzip = c.gzip;
      return r;
    });
    auto client = MakeClient(server.Root());
    Captured details;
    auto issues = List(*client, "x", {}, {details.get()});
    std::string out = details.Text();
    ASSERT_FALSE(issues) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(Client, FailuresSayWhatHappened) {
  int closedPort;
  {
    FakeJira closed([](const HttpRequest&) { return Reply{}; });
    closedPort = closed.Port();
  }
  const std::string deadProxy = "http://user:proxy-secret@127.0.0.1:" + std::to_string(closedPort) + "/";
  FakeJira server([](const HttpRequest& req) {
    Reply r = Json(R"({"issues":[]})");
    if (req.method == "CONNECT") {
      r.status = 407;
      r.reason = "Proxy Authentication Required";
      r.headers.push_back({"Proxy-Authenticate", "Basic realm=\"proxy\""});
    }
    if (req.target.find("one-big-header") != std::string::npos)
      r.headers.push_back({"X-Big", std::string(10 << 20, 'h')});
    if (req.target.find("many-headers") != std::string::npos) {
      for (int i = 0; i < 30000; ++i) r.headers.push_back({"X-H" + std::to_string(i), std::string(40, 'v')});
    }
    return r;
  });
  struct Case {
    const char* name;
    std::string root;
    ProxyEnv proxies;
    std::string path;
    std::string error;
  } cases[] = {
      {"a header line of 10 MB", server.Root(), {}, "one-big-header", ": the response header was too large"},
      {"a head of 1.3 MB in small lines", server.Root(), {}, "many-headers", ": the response header was too large"},
      {"a request of 2 MB, over libcurl's bound",
       server.Root(),
       {},
       "x?q=" + std::string(2 << 20, 'q'),
       ": the request was too large to send"},
      {"a proxy that wants credentials for its tunnel",
       "https://jira.example/",
       {"", server.Root(), ""},
       "tunnel",
       ": CONNECT tunnel failed, response 407 (the proxy wants credentials: give them in the proxy variable, as "
       "http://user:password@proxy:port/)"},
      {"a proxy that is not there",
       "http://jira.example:8080/",
       {deadProxy, "", ""},
       "x",
       ": the proxy http://user:xxxxx@127.0.0.1:" + std::to_string(closedPort) + "/ could not be reached: "},
  };
  for (const Case& c : cases) {
    auto r = MakeClient(c.root, c.proxies)->Get(c.path);
    ASSERT_FALSE(r) << c.name;
    // A URL of more than 1 KB is shown cut, as every long text is.
    std::string url = c.root + "rest/" + c.path;
    if (url.size() > 1024) url = url.substr(0, 1024) + "... (cut, " + std::to_string(url.size()) + " bytes in all)";
    EXPECT_TRUE(r.error().Text.starts_with("Get " + url + c.error)) << c.name << ": " << r.error().Text.substr(0, 2000);
    EXPECT_LT(r.error().Text.size(), 2000u) << c.name;
    EXPECT_EQ(r.error().Text.find("proxy-secret"), std::string::npos) << r.error().Text;
  }
}

TEST(Client, TlsHandshakeMayTakeTenSeconds) {
  // A server that takes the connection and never answers the TLS greeting.
  FakeJira silent([](const HttpRequest&) { return Reply{}; });
  auto client = MakeClient("https://127.0.0.1:" + std::to_string(silent.Port()) + "/");
  auto start = std::chrono::steady_clock::now();
  auto r = client->Get(kPath, [&] { return std::chrono::steady_clock::now() - start > 60s; });
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text.ends_with(": TLS handshake timeout")) << r.error().Text;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 25s) << "the handshake limit did not hold";
}

TEST(Client, ManyThreadsAtOnce) {
  std::atomic<int> n{0};
  FakeJira server([&](const HttpRequest&) {
    int i = n++;
    return Json(R"({"issues":[{"key":"DO-)" + std::to_string(i) + R"("}]})");
  });
  auto client = MakeClient(server.Root());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        auto issues = List(*client, "x");
        if (issues && issues->size() == 1 && (*issues)[0]->Key.starts_with("DO-")) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 160);
  EXPECT_EQ(server.RequestCount(), 160u);
}

TEST(Client, SequentialRequestsReuseOneConnection) {
  FakeJira server([](const HttpRequest&) { return Json("{}"); });
  auto client = MakeClient(server.Root());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->Get(kPath));
  EXPECT_EQ(server.Connections(), 1u);
}

TEST(Client, TwoIdleConnectionsStayForReuse) {
  FakeJira server([](const HttpRequest&) {
    Reply r = Json("{}");
    r.delay = 300ms;  // long enough that the pair overlaps
    return r;
  });
  auto client = MakeClient(server.Root());
  auto pair = [&] {
    std::thread other([&] { EXPECT_TRUE(client->Get(kPath)); });
    EXPECT_TRUE(client->Get(kPath));
    other.join();
  };
  pair();
  ASSERT_EQ(server.Connections(), 2u) << "two requests at once take two connections";
  pair();
  pair();
  EXPECT_EQ(server.Connections(), 2u) << "both stayed open and were reused";
}

// A listening socket whose accept queue is full: the kernel drops further
// SYNs, so a connect to it waits as one to a host that never answers.
class StalledListener {
 public:
  StalledListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~StalledListener() {
    for (int c : fillers_) close(c);
    close(fd_);
  }
  std::string Root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(Client, ConnectingMayTakeLongerThanAFewSeconds) {
  StalledListener stalled;
  auto client = MakeClient(stalled.Root());
  auto start = std::chrono::steady_clock::now();
  auto r = client->Get(kPath, [&] { return std::chrono::steady_clock::now() - start > 5s; });
  ASSERT_FALSE(r);
  // The 30 s connect limit has not run out after 5 s: the caller gave up first.
  EXPECT_EQ(r.error().Text, "Get " + stalled.Root() + "rest/" + kPath + ": request interrupted");
}

TEST(Client, AbortedRequestsGiveUpPromptly) {
  FakeJira server([](const HttpRequest&) {
    Reply r = Json("{}");
    r.delay = 30s;
    return r;
  });
  auto client = MakeClient(server.Root());
  std::atomic<bool> giveUp{false};
  std::thread waiter([&] {
    ASSERT_TRUE(server.WaitForRequests(1));
    giveUp = true;
  });
  auto r = client->Get(kPath, [&] { return giveUp.load(); });
  waiter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text, "Get " + server.Root() + "rest/" + kPath + ": request interrupted");
  client->AbortAll();
  auto later = client->Get(kPath);
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Text.ends_with(": the file system is shutting down"));
}

// HTTPS with a test CA made by openssl and a Python TLS server.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  TlsServer server_;
  const std::string& dir_ = server_.Dir();
  const std::string& port_ = server_.Port();
};

TEST_F(Tls, VerifiesAgainstTheConfiguredRoots) {
  auto trusted = MakeClient("https://localhost:" + port_ + "/", {}, TlsRoots{dir_ + "/ca.pem", ""});
  auto issues = List(*trusted, "x");
  ASSERT_TRUE(issues) << issues.error().Text;
  EXPECT_EQ((*issues)[0]->Key, "TLS-1");

  auto untrusted = MakeClient("https://localhost:" + port_ + "/");
  auto refused = untrusted->Get(kPath);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text.find("certificate"), std::string::npos) << refused.error().Text;

  auto wrongName = MakeClient("https://127.0.0.1:" + port_ + "/", {}, TlsRoots{dir_ + "/ca.pem", ""});
  auto mismatch = wrongName->Get(kPath);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().Text.find("127.0.0.1"), std::string::npos) << mismatch.error().Text;
}

// The handshake has its 10 seconds; an answer that takes longer once the
// handshake is done is waited for like any other.
TEST_F(Tls, ASlowAnswerAfterTheHandshakeIsWaitedFor) {
  auto client = MakeClient("https://localhost:" + port_ + "/", {}, TlsRoots{dir_ + "/ca.pem", ""});
  auto r = client->Get("slow");
  ASSERT_TRUE(r) << r.error().Text;
  EXPECT_EQ(r->StatusCode, 200);
}

TEST_F(Tls, RefererIsLeftOutFromHttpsToHttp) {
  FakeJira plain([](const HttpRequest&) { return Json("{}"); });
  auto client = MakeClient("https://localhost:" + port_ + "/", {}, TlsRoots{dir_ + "/ca.pem", ""});
  const std::string from = "https://localhost:" + port_ + "/rest/redirect?to=";

  auto toHttp = client->Get("redirect?to=" + QueryEscape(plain.Root() + "rest/after"));
  ASSERT_TRUE(toHttp) << toHttp.error().Text;
  ASSERT_EQ(plain.RequestCount(), 1u);
  EXPECT_FALSE(plain.Requests()[0].Header("Referer")) << "https to http sends no Referer";

  const std::string again = "https://localhost:" + port_ + "/rest/referer";
  auto toHttps = client->Get("redirect?to=" + QueryEscape(again));
  ASSERT_TRUE(toHttps) << toHttps.error().Text;
  EXPECT_EQ(toHttps->Body, R"({"referer": ")" + from + QueryEscape(again) + R"("})") << "https to https keeps it";
}

}  // namespace
}  // namespace zorv::testing
