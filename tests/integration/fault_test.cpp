// Faults on real mounts: broken answers, servers that stall, load, outside
// unmounts, and the security promises (no password in any output, no
// credentials across hosts, no access for other users, verified TLS).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/integration/answers.h"
#include "tests/integration/fake_jira.h"
#include "tests/integration/mount_fixture.h"
#include "tests/integration/mount_util.h"
#include "tests/integration/tls_server.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "pw-never-shown";
const std::string kRootPassword = "root-secret";

// Both secrets a run may hold: JIRA_PASSWORD and the password written into
// JIRA_ROOT's user information.
void ExpectNoSecret(const MountedZorvfs& mount) {
  for (const std::string& secret : {kPassword, kRootPassword}) {
    EXPECT_EQ(mount.Out().find(secret), std::string::npos) << mount.Out();
    EXPECT_EQ(mount.Err().find(secret), std::string::npos) << mount.Err();
  }
}

// The lines of standard error written after the first `skip` lines.
std::vector<std::string> LinesAfter(const std::string& text, size_t skip) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(skip, lines.size())));
  return lines;
}

long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

class FaultTest : public ::testing::Test {
 protected:
  void Serve(Reply reply) { server_.Serve(std::move(reply)); }
  // JIRA_ROOT carries a password in its user information too; it is never
  // used to log in, and must never be shown.
  Env JiraEnv() const {
    return {{"JIRA_ROOT", "http://me:" + kRootPassword + "@127.0.0.1:" + std::to_string(server_.Port()) + "/"},
            {"JIRA_USER", "u"},
            {"JIRA_PASSWORD", kPassword}};
  }
  std::string ShownUrl() const {
    return "http://me:xxxxx@127.0.0.1:" + std::to_string(server_.Port()) + "/" + kSearchPath;
  }

  ChangingJira server_{Json(Answer({}))};
};

TEST_F(FaultTest, BrokenAnswersFailOnlyTheirListing) {
  const std::string good = Answer({IssueJson("DO-1", "kept"), IssueJson("DO-2", "also kept")});
  Reply cut = Json(good);
  cut.cutAfter = 30;
  Reply reset = Json(good);
  reset.reset = true;
  // A whole gzip stream with its compressed data damaged.
  std::string damaged = Gzip(good);
  for (size_t i = 12; i < damaged.size() - 8; i += 3) damaged[i] = static_cast<char>(~damaged[i]);
  Reply brokenGzip = Json(damaged);
  brokenGzip.headers.push_back({"Content-Encoding", "gzip"});
  // One byte changed in a stored block: only the trailer's CRC-32 tells.
  Reply changedByte = Json(Gzip(good, 0));
  changedByte.body[changedByte.body.find("also kept") + 1] = 'L';
  changedByte.headers.push_back({"Content-Encoding", "gzip"});
  Reply cutTrailer = changedByte;
  cutTrailer.body = Gzip(good);
  cutTrailer.body.resize(cutTrailer.body.size() - 3);
  Reply longer = Json(good);
  longer.announcedLength = good.size() + 100;
  struct Case {
    std::string what;
    Reply reply;
    std::string error;  // the line on standard error; none when the answer is whole
  } cases[] = {
      {"closed mid-body", cut, "unexpected EOF"},
      {"reset", reset, "Get " + ShownUrl() + ": Recv failure: Connection reset by peer"},
      {"broken gzip", brokenGzip, "gzip: "},
      {"gzip with a changed byte", changedByte, "gzip: invalid checksum"},
      {"gzip cut inside its trailer", cutTrailer, "unexpected EOF"},
      // The whole value arrived before the connection closed: it lists.
      {"Content-Length longer than the body", longer, ""},
  };

  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  Serve(Json(Answer({IssueJson("DO-1", "kept")})));
  ASSERT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-1", ".", ".."}));
  size_t linesBefore = 0;
  for (const Case& c : cases) {
    Serve(c.reply);
    int error = 0;
    auto names = List(mount.Path("current_sprint"), &error);
    auto lines = LinesAfter(mount.Err(), linesBefore);
    if (c.error.empty()) {
      EXPECT_EQ(names, (std::vector<std::string>{"DO-1", "DO-2", ".", ".."})) << c.what;
      EXPECT_EQ(lines.size(), 0u) << c.what << ": " << mount.Err();
      EXPECT_EQ(Contents(mount.Path("current_sprint/DO-2/description")), "also kept") << c.what;
      continue;
    }
    EXPECT_EQ(error, ENOENT) << c.what;
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << mount.Err();
    EXPECT_TRUE(lines[0].starts_with(c.error)) << c.what << ": " << lines[0];
    linesBefore += lines.size();
    EXPECT_EQ(Contents(mount.Path("current_sprint/DO-1/description")), "kept") << c.what;
    EXPECT_EQ(StatErrno(mount.Path("current_sprint/DO-2")), ENOENT) << c.what << ": nothing of a failed answer is kept";
    EXPECT_EQ(List(mount.Path()), (std::vector<std::string>{"current_sprint", ".", ".."})) << c.what;
  }
  EXPECT_EQ(mount.Unmount(), 0);
  ExpectNoSecret(mount);
}

TEST_F(FaultTest, WholeAnswersListHoweverTheyArrive) {
  // Byte by byte with pauses, and tens of MB at once.
  std::string big;
  std::vector<std::string> issues;
  const std::string kb(1024, 'x');
  std::string description;
  for (int i = 0; i < 40; ++i) description += kb;  // 40 KB each, 1000 issues: 40 MB
  for (int i = 1; i <= 1000; ++i) issues.push_back(IssueJson("DO-" + std::to_string(i), description));
  Reply huge = Json(Answer(issues));
  Reply slow = Json(Answer({IssueJson("DO-1", "slow"), IssueJson("DO-2", "and steady")}));
  slow.perByte = 5ms;
  Reply hugeGzip = huge;
  hugeGzip.gzip = true;
  // Compressed as servers do it: gzip in two members, split inside an issue;
  // deflate wrapped by zlib, and raw; gzip under its old name.
  std::vector<std::string> small;
  for (int i = 1; i <= 41; ++i) small.push_back(IssueJson("DO-" + std::to_string(i), "issue " + std::to_string(i)));
  const std::string answer = Answer(small);
  auto encoded = [&](std::string coding, std::string body) {
    Reply r = Json(std::move(body));
    r.headers.push_back({"Content-Encoding", std::move(coding)});
    return r;
  };
  const size_t split = answer.find("DO-21") + 2;
  struct Case {
    std::string what;
    Reply reply;
    size_t entries;
    std::string lastDescription;
  } cases[] = {
      {"slow, byte by byte", slow, 2, "and steady"},
      {"40 MB", huge, 1000, description},
      {"40 MB, compressed", hugeGzip, 1000, description},
      {"two gzip members", encoded("gzip", Gzip(answer.substr(0, split)) + Gzip(answer.substr(split))), 41, "issue 41"},
      {"deflate, zlib-wrapped", encoded("deflate", Gzip(answer, 6, 15)), 41, "issue 41"},
      {"deflate, raw", encoded("deflate", Gzip(answer, 6, -15)), 41, "issue 41"},
      {"x-gzip", encoded("x-gzip", Gzip(answer)), 41, "issue 41"},
  };
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  for (const Case& c : cases) {
    Serve(c.reply);
    auto names = List(mount.Path("current_sprint"));
    EXPECT_EQ(names.size(), c.entries + 2) << c.what;
    std::string last = "current_sprint/DO-" + std::to_string(c.entries) + "/description";
    EXPECT_EQ(Contents(mount.Path(last)), c.lastDescription) << c.what;
  }
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_EQ(mount.Err(), "");
  ExpectNoSecret(mount);
}

// What a hostile or unlucky server sends cannot take zorvfs past 1 GiB: the
// peak resident size (VmHWM) is held to that, whatever the answer's shape.
TEST_F(FaultTest, NoAnswerTakesZorvfsPastOneGiB) {
  if (ZORV_SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory is no measure of ours";
  std::string ones;
  for (int i = 0; i < 4096; ++i) ones += "1,";
  auto skipped = [&](size_t bytes) {
    std::string body = R"({"issues":[)" + IssueJson("DO-1", "kept") + R"(],"x":[)";
    body.reserve(bytes + 64);
    while (body.size() < bytes) body += ones;
    return body + "1]}";
  };
  // Issues of a key alone, millions of them: a listing keeps the first 1000.
  auto tiny = [](size_t count, bool gzip) {
    std::string body = R"({"issues":[)";
    body.reserve(count * 20 + 64);
    for (size_t i = 1; i <= count; ++i)
      (body += i > 1 ? R"(,{"key":"T-)" : R"({"key":"T-)") += std::to_string(i) + "\"}";
    Reply r = Json(body + "]}");
    r.gzip = gzip;
    return r;
  };
  struct Case {
    const char* name;
    Reply reply;
    size_t lists;  // entries; 0 when the listing fails
    std::string first = "DO-1";
  } cases[] = {
      {"small numbers just below the limit, in a member that is skipped",
       [&] {
         Reply r = Json(skipped(size_t{127} << 20));
         r.gzip = true;
         return r;
       }(),
       1},
      {"the same of 15 MiB, which simdjson decodes",
       [&] {
         Reply r = Json(skipped(size_t{15} << 20));
         r.gzip = true;
         return r;
       }(),
       1},
      {"gzip inflating to 300 MiB",
       [&] {
         Reply r = Json(skipped(size_t{300} << 20));
         r.gzip = true;
         return r;
       }(),
       0},
      {"a chunked answer that never ends",
       [&] {
         Reply r = Json(R"({"x":[)");
         r.endless = ones;
         return r;
       }(),
       0},
      {"2,000,000 tiny issues, compressed", tiny(2'000'000, true), 1000, "T-1"},
      {"200,000 tiny issues", tiny(200'000, false), 1000, "T-1"},
  };
  for (const Case& c : cases) {
    Serve(c.reply);
    MountedZorvfs mount(JiraEnv());
    ASSERT_TRUE(mount.Ok()) << c.name;
    int error = 0;
    auto names = List(mount.Path("current_sprint"), &error);
    long peak = ProcStatus(mount.Pid(), "VmHWM");
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    if (c.lists) {
      ASSERT_EQ(names.size(), c.lists + 2) << c.name;
      EXPECT_EQ(names[0], c.first) << c.name;
      EXPECT_EQ(names[c.lists - 1], c.lists == 1 ? c.first : "T-" + std::to_string(c.lists)) << c.name;
      EXPECT_EQ(mount.Err(), "") << c.name;
    } else {
      EXPECT_EQ(error, ENOENT) << c.name;
      EXPECT_EQ(mount.Err(), "Get " + ShownUrl() + ": the answer was larger than 128 MiB, the most zorvfs reads\n")
          << c.name;
    }
    EXPECT_LT(peak, 1024 * 1024) << c.name << ": kB at the peak";
    std::printf("%s: peak resident %ld MB\n", c.name, peak / 1024);
  }
}

// A long-lived mount that a server hands 1000 new issues of 30 KB in every
// listing, and eight listings of 120 MiB at once, each of its own issues:
// the tree lets go of the issues listed longest ago, and records on their
// way into the tree stay charged, so the process stays below 1 GiB for its
// whole life.
TEST(LongLifeFaults, TheRecordsOfEveryListingStayWithinTheBound) {
  if (ZORV_SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory is no measure of ours";
  std::atomic<int> served{0};
  std::atomic<size_t> descriptionSize{30 << 10};
  FakeJira server([&](const HttpRequest&) {
    int n = served++;
    const std::string description(descriptionSize, 'd');
    std::string body = R"({"issues":[)";
    body.reserve(1000 * (description.size() + 100));
    for (int i = 0; i < 1000; ++i) {
      body += (i ? "," : "") + IssueJson("L" + std::to_string(n) + "-" + std::to_string(i), description);
    }
    Reply r = Json(body + "]}");
    r.gzip = true;
    return r;
  });
  MountedZorvfs mount({{"JIRA_ROOT", server.Root()}});
  ASSERT_TRUE(mount.Ok());
  for (int i = 0; i < 12; ++i) ASSERT_EQ(List(mount.Path("current_sprint")).size(), 1002u) << i;
  long grown = ProcStatus(mount.Pid(), "VmHWM");
  EXPECT_EQ(StatErrno(mount.Path("current_sprint/L0-0")), ENOENT) << "the first listing's issues were let go";
  EXPECT_EQ(StatErrno(mount.Path("current_sprint/L11-999")), 0) << "the last listing's issues are kept";
  EXPECT_NE(mount.Err().find(" that this listing did not show, those listed longest ago first: the records "
                             "zorvfs keeps may take at most 128 MiB\n"),
            std::string::npos)
      << mount.Err();
  std::printf("12 listings of 1000 new issues of 30 KB: peak resident %ld MB\n", grown / 1024);
  // Eight at once, of 120 KB each: 120 MiB of records a listing.
  descriptionSize = 120 << 10;
  std::vector<std::thread> listings;
  for (int i = 0; i < 8; ++i) listings.emplace_back([&] { List(mount.Path("current_sprint")); });
  for (auto& t : listings) t.join();
  long peak = ProcStatus(mount.Pid(), "VmHWM");
  EXPECT_EQ(mount.Unmount(), 0);
  std::printf("then eight listings of 120 MiB at once: peak resident %ld MB\n", peak / 1024);
  EXPECT_LT(grown, 1024 * 1024) << "kB at the peak";
  EXPECT_LT(peak, 1024 * 1024) << "kB at the peak";
}

// The records that the pages of one Cloud listing keep count as one answer
// does: pages of 20 MiB each (a few KB compressed) fail the listing once
// they would together pass the limit, and the process stays below 1 GiB.
TEST(CloudFaults, ThePagesOfAListingAreHeldToTheLimitOfOneAnswer) {
  if (ZORV_SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory is no measure of ours";
  const std::string description(1 << 20, 'd');
  std::atomic<int> pages{0};
  FakeJira server([&](const HttpRequest& req) {
    if (req.target.starts_with("/rest/api/2/search?")) return Refusal(410, "Gone", "{}");
    int page = pages++;
    std::string body = R"({"issues":[)";
    for (int i = 0; i < 20; ++i) {
      body += (i ? "," : "") + IssueJson("C-" + std::to_string(page * 20 + i + 1), description);
    }
    body += R"(],"nextPageToken":"p)" + std::to_string(page + 1) + R"(","isLast":)" + (page == 50 ? "true}" : "false}");
    Reply r = Json(std::move(body));
    r.gzip = true;
    return r;
  });
  MountedZorvfs mount({{"JIRA_ROOT", server.Root()}});
  ASSERT_TRUE(mount.Ok());
  int error = 0;
  List(mount.Path("current_sprint"), &error);
  long peak = ProcStatus(mount.Pid(), "VmHWM");
  EXPECT_EQ(StatErrno(mount.Path("current_sprint/C-1")), ENOENT) << "the failed listing stored nothing";
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(std::regex_match(mount.Err(), std::regex("Get " + server.Root() +
                                                       R"(rest/api/2/search/jql\?\S+: )"
                                                       "the answer was larger than 128 MiB, the most zorvfs reads\n")))
      << mount.Err();
  EXPECT_LE(pages, 8) << "pages were asked for after the limit was passed";
  EXPECT_LT(peak, 1024 * 1024) << "kB at the peak";
  std::printf("pages of 20 MiB: peak resident %ld MB after %d pages\n", peak / 1024, pages.load());
}

// The body and parser buffers stay for the next listing, and go once no
// listing has run for five seconds.
TEST_F(FaultTest, BuffersKeptForListingsAreGivenBackWhenIdle) {
  if (ZORV_SANITIZED) GTEST_SKIP() << "a sanitizer's allocator keeps what it likes";
  std::string body = R"({"issues":[)" + IssueJson("DO-1", "kept") + R"(],"x":[)";
  while (body.size() < (size_t{15} << 20)) body += R"("some text",)";
  // Compressed, only the decoder's buffers are large; plain, the body's
  // buffer too. Below the largest body that simdjson indexes whole.
  for (bool gzip : {true, false}) {
    Reply reply = Json(body + "1]}");
    reply.gzip = gzip;
    Serve(reply);
    MountedZorvfs mount(JiraEnv());
    ASSERT_TRUE(mount.Ok());
    long mounted = ProcStatus(mount.Pid(), "VmRSS");
    ASSERT_EQ(List(mount.Path("current_sprint")).size(), 3u);
    ASSERT_EQ(List(mount.Path("current_sprint")).size(), 3u);
    long busy = ProcStatus(mount.Pid(), "VmRSS");
    std::this_thread::sleep_for(6500ms);
    long idle = ProcStatus(mount.Pid(), "VmRSS");
    std::printf("%s: resident %ld kB mounted, %ld kB after listing, %ld kB idle\n", gzip ? "gzip" : "plain", mounted,
                busy, idle);
    EXPECT_GT(busy, mounted + (gzip ? 10 : 20) * 1024) << gzip << ": kB: the buffers were not kept between listings";
    EXPECT_LT(idle, mounted + 8 * 1024) << gzip << ": kB: the buffers were not given back";
    EXPECT_EQ(mount.Unmount(), 0);
  }
}

// 2,000 listings whose answers each set 50 new cookie names: the jar keeps
// the newest 50, so listing time and resident size stay flat.
TEST(CookieFaults, ManyCookieSettingAnswersKeepListingsFlat) {
  std::atomic<int> answered{0};
  FakeJira server([&](const HttpRequest&) {
    int n = answered++;
    Reply r = Json(Answer({IssueJson("DO-1", "x")}));
    for (int i = 0; i < 50; ++i) {
      r.headers.push_back({"Set-Cookie", "c" + std::to_string(n) + "_" + std::to_string(i) + "=v; Path=/"});
    }
    return r;
  });
  MountedZorvfs mount({{"JIRA_ROOT", server.Root()}});
  ASSERT_TRUE(mount.Ok());
  using Clock = std::chrono::steady_clock;
  auto listings = [&](int count) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) List(mount.Path("current_sprint"));
    return Clock::now() - start;
  };
  auto first = listings(200);
  long rssEarly = ProcStatus(mount.Pid(), "VmRSS");
  listings(1600);
  auto last = listings(200);
  long rssLate = ProcStatus(mount.Pid(), "VmRSS");
  std::string cookies = server.Requests().back().Header("Cookie").value_or("");
  EXPECT_EQ(std::count(cookies.begin(), cookies.end(), '='), 50);
  EXPECT_LT(last, 3 * first + std::chrono::milliseconds(500)) << "listings grew slower with the jar";
  if (!ZORV_SANITIZED) {
    EXPECT_LT(rssLate, rssEarly + 4096) << "kB: the jar grew";
  }
  std::printf("first 200 listings %lld ms, last 200 %lld ms; resident %ld kB, then %ld kB\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(last).count()), rssEarly,
              rssLate);
  EXPECT_EQ(mount.Unmount(), 0);
}

TEST_F(FaultTest, CtrlCEndsAListingWhileItsAnswerIsDecoded) {
  // A large answer decoded by the exact decoder takes a while.
  std::string body = R"({"issues":[)" + IssueJson("DO-1", "x") + R"(],"x":")";
  body.append(size_t{120} << 20, 'a');
  body += "\\u00e9\"}";
  Reply reply = Json(body);
  reply.gzip = true;
  Serve(reply);
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  pid_t ls = Spawn({"ls", mount.Path("current_sprint")});
  ASSERT_TRUE(server_.WaitForRequests(1));
  std::this_thread::sleep_for(300ms);
  auto interrupted = std::chrono::steady_clock::now();
  kill(ls, SIGINT);
  EXPECT_NE(WaitFor(ls, 5s), -1) << "ls still waits after Ctrl-C";
  auto took = std::chrono::steady_clock::now() - interrupted;
  EXPECT_LT(took, 1s) << "the interrupt took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms to end the listing";
  EXPECT_EQ(mount.Unmount(), 0);
}

// 32 listers and 32 readers of a 50-issue sprint at once, in rounds.
class Load {
 public:
  explicit Load(MountedZorvfs& mount) : mount_(mount) {}
  ~Load() { Stop(); }

  void Start() {
    stop_ = false;
    for (int i = 0; i < 32; ++i) {
      threads_.emplace_back([this] {
        while (!stop_) {
          int error = 0;
          size_t n = List(mount_.Path("current_sprint"), &error).size();
          if (!unmounted && (error || n != 52)) ++failures;
          ++listings;
        }
      });
      threads_.emplace_back([this, i] {
        std::string path = "current_sprint/DO-" + std::to_string(i + 1) + "/description";
        std::string expected = "text " + std::to_string(i + 1);
        while (!stop_) {
          if (!unmounted && Contents(mount_.Path(path)) != expected) ++failures;
          ++reads;
        }
      });
    }
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  void Round(std::chrono::milliseconds length) {
    Start();
    std::this_thread::sleep_for(length);
    Stop();
  }

  std::atomic<bool> unmounted{false};  // from now on, failures are expected
  std::atomic<int> failures{0}, listings{0}, reads{0};

 private:
  MountedZorvfs& mount_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string FiftyIssues() {
  std::vector<std::string> issues;
  for (int i = 1; i <= 50; ++i) issues.push_back(IssueJson("DO-" + std::to_string(i), "text " + std::to_string(i)));
  return Answer(issues);
}

TEST_F(FaultTest, LoadOfListingsAndReadersLeavesThreadsAndMemoryFlat) {
  Serve(Json(FiftyIssues()));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  ASSERT_EQ(List(mount.Path("current_sprint")).size(), 52u);
  Load load(mount);
  load.Round(2s);
  // Let idle serving threads end before counting them.
  std::this_thread::sleep_for(1s);
  long threadsAfterFirst = ProcStatus(mount.Pid(), "Threads");
  long rssAfterFirst = ProcStatus(mount.Pid(), "VmRSS");
  load.Round(2s);
  load.Round(2s);
  std::this_thread::sleep_for(1s);
  long threadsAfterMore = ProcStatus(mount.Pid(), "Threads");
  long rssAfterMore = ProcStatus(mount.Pid(), "VmRSS");
  EXPECT_EQ(load.failures, 0);
  EXPECT_GT(load.listings, 32);
  EXPECT_GT(load.reads, 32);
  EXPECT_LE(threadsAfterMore, threadsAfterFirst + 2) << "serving threads pile up";
  EXPECT_LE(rssAfterMore, rssAfterFirst + rssAfterFirst / 2 + 8192) << "kB resident: memory grows with every round";
  EXPECT_EQ(mount.Unmount(), 0);
  EXPECT_EQ(mount.Err(), "");
  ExpectNoSecret(mount);
}

TEST_F(FaultTest, AnUnmountFromOutsideWhileEveryThreadHasRequestsInFlight) {
  Serve(Json(FiftyIssues()));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  Load load(mount);
  load.Start();
  std::this_thread::sleep_for(500ms);
  load.unmounted = true;
  WaitFor(Spawn({"fusermount3", "-u", "-z", mount.Path()}), 10s);
  EXPECT_EQ(mount.WaitExit(10s), 0);
  load.Stop();
  EXPECT_FALSE(IsMounted(mount.Path()));
  // Listings caught by the unmount may say so; nothing else is reported.
  for (const std::string& line : LinesAfter(mount.Err(), 0)) {
    EXPECT_EQ(line, "Get " + ShownUrl() + ": the file system is shutting down");
  }
  ExpectNoSecret(mount);
}

TEST_F(FaultTest, EveryFailureIsOneSafeBoundedLine) {
  std::string hugeKey(10 << 20, 'k');
  struct Case {
    const char* name;
    Reply reply;
    std::string line;  // the one line expected on standard error, or a prefix of it ending in "..."
  } cases[] = {
      {"a terminal title and a bell in Jira's message",
       Refusal(400, "Bad Request", "{\"errorMessages\":[\"\\u001b]0;owned\\u0007bad\\nGet forged: line\"]}"),
       ShownUrl() + ": 400 Bad Request: \\x1b]0;owned\\x07bad\\nGet forged: line"},
      {"escape codes in the status reason", Refusal(500, "Oops\x1b[2J\x7f", "{}"),
       ShownUrl() + ": 500 Oops\\x1b[2J\\x7f"},
      {"a C1 control in Jira's message", Refusal(400, "Bad Request", "{\"errorMessages\":[\"a\\u009bb\"]}"),
       ShownUrl() + ": 400 Bad Request: a\\u009bb"},
      {"a message of 10 MB",
       Refusal(400, "Bad Request", "{\"errorMessages\":[\"" + std::string(10 << 20, 'm') + "\"]}"),
       ShownUrl() + ": 400 Bad Request: " + std::string(300, 'm') + "... (cut, 10485760 bytes in all)"},
      {"a key of 10 MB", Json(Answer({IssueJson(hugeKey, "x")})),
       "skipping issue \"" + std::string(300, 'k') +
           "... (cut, 10485760 bytes in all)\": its key cannot be a file name"},
  };
  for (const Case& c : cases) {
    Serve(c.reply);
    MountedZorvfs mount(JiraEnv());
    ASSERT_TRUE(mount.Ok()) << c.name;
    List(mount.Path("current_sprint"));
    EXPECT_EQ(mount.Unmount(), 0) << c.name;
    std::string line = c.line.starts_with("skipping") ? c.line : "Get " + c.line;
    EXPECT_EQ(mount.Err(), line + "\n") << c.name;
    ExpectNoSecret(mount);
  }
}

TEST_F(FaultTest, RedirectToAnotherHostCarriesNoCredentials) {
  FakeJira other([](const HttpRequest&) { return Json(Answer({IssueJson("DO-9", "moved")})); });
  Reply moved;
  moved.status = 302;
  moved.reason = "Found";
  // "localhost" is another host than the 127.0.0.1 of JIRA_ROOT.
  moved.headers = {{"Location", "http://localhost:" + std::to_string(other.Port()) + "/rest/moved"}};
  Serve(moved);
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  EXPECT_EQ(List(mount.Path("current_sprint")), (std::vector<std::string>{"DO-9", ".", ".."}));
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_TRUE(server_.Requests()[0].Header("Authorization"));
  ASSERT_EQ(other.RequestCount(), 1u);
  const HttpRequest follow = other.Requests()[0];
  for (const auto& [name, value] : follow.headers) {
    EXPECT_NE(strcasecmp(name.c_str(), "Authorization"), 0) << "credentials reached the other host";
    EXPECT_EQ(value.find(kPassword), std::string::npos) << name;
    EXPECT_EQ(value.find(kRootPassword), std::string::npos) << name;
  }
  EXPECT_EQ(mount.Unmount(), 0);
  ExpectNoSecret(mount);
}

TEST_F(FaultTest, OtherUsersGetNoAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to a second user needs root";
  Serve(Json(Answer({IssueJson("DO-1", "private")})));
  MountedZorvfs mount(JiraEnv());
  ASSERT_TRUE(mount.Ok());
  List(mount.Path("current_sprint"));
  ASSERT_EQ(Contents(mount.Path("current_sprint/DO-1/description")), "private");
  // The directory above the mount point lets anyone through, so that only
  // the mount itself can keep others out.
  std::string parent = mount.Path().substr(0, mount.Path().find_last_of('/'));
  ASSERT_EQ(chmod(parent.c_str(), 0755), 0) << parent;
  // A child that becomes nobody (65534) and tries the tree.
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    int a = StatErrno(mount.Path());
    int b = StatErrno(mount.Path("current_sprint/DO-1/description"));
    _exit(a == EACCES && b == EACCES ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitFor(child, 10s), 0) << "another user could reach the mount";
  EXPECT_EQ(mount.Unmount(), 0);
}

// A user's zorvfs (here nobody's), whose unmount helper, found first on
// PATH, is a wrapper: it writes down what it was given, then does what the
// test's lines say (running the real one, say). zorvfs runs the helper only
// where it is not root, so it runs as nobody here: in a mount namespace of
// its own, where /dev/fuse is a node that nobody may open, so that the
// mount lives and dies with that namespace, whatever the test left.
struct NobodysRun {
  bool mounted = false;
  bool mountedAfterStop = false;
  int status = -1;
  std::string helperLog, err;
};

NobodysRun RunAsNobodyAndStop(const std::string& helperLines, const std::vector<std::string>& env) {
  NobodysRun run;
  char pattern[] = "/tmp/zorvfs-helper-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string mnt = dir + "/mnt", bin = dir + "/bin", log = dir + "/log", fuse = dir + "/fuse", err = dir + "/err";
  auto cleanUp = [&] {
    for (const std::string& f : {fuse, log, err, bin + "/fusermount3"}) unlink(f.c_str());
    for (const std::string& d : {bin, mnt, dir}) rmdir(d.c_str());
  };
  struct stat device;
  if (stat("/dev/fuse", &device) != 0 || mknod(fuse.c_str(), S_IFCHR | 0666, device.st_rdev) != 0 ||
      chmod(fuse.c_str(), 0666) != 0 || mkdir(mnt.c_str(), 0755) != 0 || mkdir(bin.c_str(), 0755) != 0) {
    ADD_FAILURE() << "setting up: " << strerror(errno);
    cleanUp();
    return run;
  }
  {
    std::ofstream wrapper(bin + "/fusermount3");
    wrapper << "#!/bin/sh\n{ echo \"args: $*\"; env; echo; } >> " << log << "\n" << helperLines;
  }
  chmod((bin + "/fusermount3").c_str(), 0755);
  chmod(dir.c_str(), 0777);
  chown(mnt.c_str(), 65534, 65534);
  std::vector<std::string> fullEnv = env;
  fullEnv.push_back("PATH=" + bin + ":/usr/bin:/bin");
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(fuse.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0) {
      _exit(102);
    }
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> envp, argv = {const_cast<char*>(ZORVFS_BINARY), mnt.data(), nullptr};
    for (auto& e : fullEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(null, 1);
    dup2(errFd, 2);
    execve(ZORVFS_BINARY, argv.data(), envp.data());
    _exit(101);
  }
  for (int i = 0; i < 500 && !run.mounted; ++i) {
    run.mounted = IsMounted(mnt, child);
    if (!run.mounted) std::this_thread::sleep_for(10ms);
  }
  if (!run.mounted) {
    kill(child, SIGKILL);
    WaitFor(child, 5s);
    cleanUp();
    return run;
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 300 && IsMounted(mnt, child); ++i) std::this_thread::sleep_for(10ms);
  run.mountedAfterStop = IsMounted(mnt, child);
  run.status = WaitFor(child, 10s);
  if (run.status == -1) {
    kill(child, SIGKILL);
    WaitFor(child, 5s);
  }
  run.helperLog = ReadFile(log);
  run.err = ReadFile(err);
  cleanUp();
  return run;
}

TEST(HelperFaults, TheUnmountHelperGetsNoSecrets) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to a second user needs root";
  if (access("/usr/bin/fusermount3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/fusermount3";
  auto run = RunAsNobodyAndStop(
      "exec /usr/bin/fusermount3 \"$@\"\n",
      {"JIRA_ROOT=http://127.0.0.1:1/", "JIRA_PASSWORD=helper-pw-secret", "JIRA_TOKEN=helper-token-secret"});
  if (!run.mounted) GTEST_SKIP() << "nobody cannot mount here (no access to /dev/fuse or fusermount3)";
  EXPECT_FALSE(run.mountedAfterStop) << "still mounted after SIGTERM";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.helperLog.find("args: -u -q -z -- "), std::string::npos)
      << "the helper was not run to unmount: " << run.helperLog;
  EXPECT_NE(run.helperLog.find("PATH=/tmp/zorvfs-helper-"), std::string::npos) << run.helperLog;
  EXPECT_EQ(run.helperLog.find("secret"), std::string::npos) << run.helperLog;
  EXPECT_EQ(run.helperLog.find("JIRA_"), std::string::npos) << run.helperLog;
}

// A helper that cannot unmount, as a user's fusermount3 cannot where
// /etc/mtab is missing: zorvfs says in one line what is left and how to
// clear it, and exits 1, where it once said nothing and exited 0.
TEST(HelperFaults, AFailedUnmountIsOneLineAndExitStatusOne) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to a second user needs root";
  if (access("/usr/bin/fusermount3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/fusermount3";
  auto run = RunAsNobodyAndStop(
      "case \"$1\" in -u) echo 'fusermount3: failed to open /etc/mtab: No such file or directory' >&2; exit 1;; esac\n"
      "exec /usr/bin/fusermount3 \"$@\"\n",
      {"JIRA_ROOT=http://127.0.0.1:1/"});
  if (!run.mounted) GTEST_SKIP() << "nobody cannot mount here (no access to /dev/fuse or fusermount3)";
  EXPECT_EQ(run.status, 1) << run.err;
  auto lines = LinesAfter(run.err, 0);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(" could not unmount /tmp/zorvfs-helper-"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("/mnt: fusermount3: failed to open /etc/mtab: No such file or directory; it answers "
                          "\"Transport endpoint is not connected\" once zorvfs has ended: clear it with sudo umount -l "
                          "/tmp/zorvfs-helper-"),
            std::string::npos)
      << lines[0];
}

TEST(TlsFaults, UntrustedOrMisnamedServersFailTheListing) {
  TlsServer tls;
  ASSERT_TRUE(tls.Start());
  const std::string localhost = "https://localhost:" + tls.Port() + "/";
  const std::string byAddress = "https://127.0.0.1:" + tls.Port() + "/";
  struct Case {
    std::string what;
    Env env;
    std::string reason;  // in the error line
  } cases[] = {
      {"untrusted", {{"JIRA_ROOT", localhost}}, "certificate"},
      // Settings a user might hope turn verification off; none does.
      {"untrusted, with an empty store",
       {{"JIRA_ROOT", localhost}, {"SSL_CERT_FILE", "/dev/null"}, {"CURL_CA_BUNDLE", ""}, {"GIT_SSL_NO_VERIFY", "1"}},
       "certificate"},
      {"wrong host name", {{"JIRA_ROOT", byAddress}, {"SSL_CERT_FILE", tls.CaFile()}}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    Env env = c.env;
    env["JIRA_PASSWORD"] = kPassword;
    MountedZorvfs mount(env);
    ASSERT_TRUE(mount.Ok()) << c.what;
    int error = 0;
    List(mount.Path("current_sprint"), &error);
    EXPECT_EQ(error, ENOENT) << c.what;
    EXPECT_EQ(mount.Unmount(), 0) << c.what;
    auto lines = LinesAfter(mount.Err(), 0);
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << mount.Err();
    EXPECT_TRUE(lines[0].starts_with("Get " + env["JIRA_ROOT"] + kSearchPath + ": ")) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.what << ": " << lines[0];
    EXPECT_EQ(mount.Err().find(kPassword), std::string::npos);
  }
  // And with the test CA trusted, the same server lists.
  MountedZorvfs trusted({{"JIRA_ROOT", localhost}, {"SSL_CERT_FILE", tls.CaFile()}});
  ASSERT_TRUE(trusted.Ok());
  EXPECT_EQ(List(trusted.Path("current_sprint")), (std::vector<std::string>{"TLS-1", ".", ".."}));
  EXPECT_EQ(trusted.Unmount(), 0);
}

}  // namespace
}  // namespace zorv::testing
