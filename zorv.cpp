// The issue search. A listing asks the v2 search of Jira Server and Data
// Center once. Jira Cloud has removed that resource and answers 410 Gone;
// there the same query runs through Cloud's enhanced search, which pages
// with opaque tokens, and once it has answered, later listings go to it
// directly. Answers of 429 or 503 that name a wait are asked again after it.
#include "zorv.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "internal/body_pool.h"
#include "internal/decode_thread.h"
#include "internal/json_decode.h"
#include "internal/limits.h"
#include "internal/search_consumer.h"
#include "internal/transfer.h"
#include "jiraclient.h"
#include "util.h"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// Refusals of a busy server are asked again at most this often per request,
// and waited for at most this long per listing.
constexpr int kMaxRetries = 3;
constexpr std::chrono::seconds kWaitBudget = 60s;

bool Succeeded(const Response& r) { return r.StatusCode >= 200 && r.StatusCode <= 299; }

// What a failed decoding adds to its text so that a user can act: the status
// and the type of the answer, where a redirect led, and, for an answer that
// is not JSON, what it most likely was. One line, cut as every line is.
std::string AnswerContext(const Response& r) {
  std::string_view type = HeaderOf(r, "Content-Type").value_or("");
  std::string text = " (Get " + r.URL + " answered " + CutMasked(r.Status, kQuotedTextLimit) + " with " +
                     (type.empty() ? std::string("no Content-Type") : CutMasked(type, kQuotedTextLimit));
  if (!r.RedirectedFrom.empty()) text += ", after a redirect from " + r.RedirectedFrom;
  if (AsciiLower(type).find("json") == std::string::npos)
    text += ": a login or proxy page? see TROUBLESHOOTING in man zorvfs";
  return EscapeControls(text + ")");
}

// Jira Server and Data Center refuse logins after some failures until a
// CAPTCHA is solved, and say so in a header of the 403.
bool AsksForCaptcha(const Response& r) {
  return HeaderOf(r, "X-Authentication-Denied-Reason").value_or("").find("CAPTCHA_CHALLENGE") != std::string_view::npos;
}

Result<std::vector<IssueRef>> Masked(Result<std::vector<IssueRef>> result) {
  if (!result) result.error().Text = MaskSecrets(std::move(result.error().Text));
  return result;
}

// A successful answer's body, from its consumer to records, on the decode
// thread: the records the stream read, or else the body kept whole,
// decoded. Every answer takes this one way.
struct Decoding {
  Decoding(std::shared_ptr<SearchConsumer> of, std::optional<std::string> failure, SearchShape as)
      : consumer(std::move(of)), transportFailure(std::move(failure)), shape(as) {}

  void Run() {
    SearchConsumer::Outcome out = consumer->Conclude(transportFailure);
    consumer.reset();
    if (out.search) {
      search = std::move(*out.search);
      return;
    }
    KeptBody& kept = out.kept;
    if ((refused = kept.refused)) return;
    // Bytes that failed their checksum, or came without it, may be wrong
    // anywhere: even a whole value in them is not shown.
    if (kept.error && kept.unverified) {
      detail = "";
      search = Fail(*kept.error);
    } else {
      size_t consumed = 0;
      search = DecodeSearch(kept.bytes, kept.error, consumed, shape);
      if (!search) detail = kept.bytes.substr(std::min(consumed, kept.bytes.size()));
    }
    GiveBackBodyBuffer(std::move(kept.bytes));
  }

  std::shared_ptr<SearchConsumer> consumer;
  const std::optional<std::string> transportFailure;
  const SearchShape shape;
  Result<Search> search = Fail("out of memory while decoding");
  const char* refused = nullptr;      // a limit passed
  std::optional<std::string> detail;  // for the details stream, where it failed
};

// One call of List: the requests it makes share its wait budget.
class Listing {
 public:
  Listing(jiraClient& client, const AbortCheck& abort, SearchOutput output)
      : client_(client), abort_(abort), output_(output) {}

  jiraClient& Client() { return client_; }

  // Charges the records a listing keeps, until it ends, to the memory for
  // answers: those of all its pages together are held to what one answer
  // may hold.
  Result<void> Keep(const std::vector<IssueRef>& issues, std::string_view url) {
    for (const IssueRef& issue : issues) {
      if (issue) kept_ += RecordSize(*issue);
    }
    if (kept_ > kLimits.body) return Fail("Get " + std::string(url) + ": " + kTooLarge);
    if (!keptCharge_->Cover(kept_)) return Fail("Get " + std::string(url) + ": " + kTooMany);
    return {};
  }
  // The records' charge, for whoever keeps them after the listing.
  std::shared_ptr<const void> KeptCharge() const { return keptCharge_; }

  // The reason to stop now, between two requests, or nothing.
  std::optional<std::string> Stopped() const {
    if (client_.Aborting()) return "the file system is shutting down";
    if (abort_ && abort_()) return "request interrupted";
    return std::nullopt;
  }

  // Get of path, asked again where a busy server names a wait that fits.
  Result<Response> Get(const std::string& path, const std::shared_ptr<SearchConsumer>& consumer = {}) {
    for (int retries = 0;; ++retries) {
      auto answer = client_.Get(path, abort_, consumer);
      if (!answer) {
        if (answer.error().Last) PrintDetail(std::to_string(answer.error().Last->StatusCode));
        return Fail(answer.error().Text);
      }
      bool busy = answer->StatusCode == 429 || answer->StatusCode == 503;
      auto wait = busy ? RetryAfter(*answer) : std::nullopt;
      if (!wait || retries == kMaxRetries || *wait > kWaitBudget - waited_) return std::move(*answer);
      PrintNotice("Get " + answer->URL + ": " + CutMasked(answer->Status, kQuotedTextLimit) + ": waiting " +
                  std::to_string(wait->count()) + " s as the server asks, then asking again (" +
                  std::to_string(retries + 1) + " of " + std::to_string(kMaxRetries) + ")");
      waited_ += *wait;
      if (auto reason = Sleep(*wait)) return Fail("Get " + answer->URL + ": " + *reason);
    }
  }

  // Decodes a successful answer; any other fails with its status and Jira's
  // messages. Details go to the details stream, as for every failed search.
  Result<Search> Decode(Response response, SearchShape shape, SearchConsumer& consumer) {
    // A refusal of the server is an error, not an empty sprint: Jira answers
    // 400 for bad JQL, 401 and 403 for credentials, all with a JSON body
    // that holds no issues.
    if (!Succeeded(response)) {
      PrintDetail(std::to_string(response.StatusCode));
      std::string text = "Get " + response.URL + ": " + CutMasked(response.Status, kQuotedTextLimit);
      if (std::string details = JiraErrorText(std::move(response.Body)); !details.empty()) {
        text += ": " + CutMasked(details, kQuotedTextLimit);
      }
      if (response.StatusCode == 403 && AsksForCaptcha(response)) {
        text += " (Jira wants a CAPTCHA solved after failed logins: log in once in a browser, then list again)";
      }
      if (response.StatusCode == 407) text += kProxyWantsCredentials;
      // Credentials stay with the first request: a login refused after a
      // redirect says nothing about them.
      if (response.StatusCode == 401 && !response.RedirectedFrom.empty()) {
        text += " (redirected from " + response.RedirectedFrom +
                ", so the request carried no credentials: set JIRA_ROOT to the final location)";
      }
      return Fail(std::move(text));
    }
    // The decoding owns what it reads: a listing that is interrupted returns
    // at once and leaves it to finish on the decode thread.
    auto d = std::make_shared<Decoding>(consumer.shared_from_this(), response.BodyError, shape);
    bool finished = RunOnDecodeThread([d] { d->Run(); }, [this] { return Stopped().has_value(); });
    if (!finished) return Fail("Get " + response.URL + ": " + Stopped().value_or("request interrupted"));
    if (d->detail) PrintDetail(*d->detail);
    if (d->refused) return Fail("Get " + response.URL + ": " + d->refused);
    if (!d->search) d->search.error().Text += AnswerContext(response);
    return std::move(d->search);
  }

  // Notices quote the server: one line, whatever it sent.
  void PrintNotice(std::string_view line) const {
    WriteLine(output_.notices, EscapeControls(MaskSecrets(std::string(line))));
  }

 private:
  // Waits, ending early on an interrupt or an unmount: answers why.
  std::optional<std::string> Sleep(std::chrono::seconds wait) {
    if (output_.sleep) {
      output_.sleep(wait);
      return Stopped();
    }
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto reason = Stopped()) return reason;
      std::this_thread::sleep_for(20ms);
    }
    return Stopped();
  }

  // Each is one line in one write, so lines of concurrent searches do not mix.
  void PrintDetail(std::string_view text) const { WriteLine(output_.details, MaskSecrets(std::string(text))); }
  jiraClient& client_;
  const AbortCheck& abort_;
  const SearchOutput output_;
  std::chrono::seconds waited_{0};
  size_t kept_ = 0;  // what the records of its answers take
  std::shared_ptr<BodyCharge> keptCharge_ = std::make_shared<BodyCharge>();
};

// The servers that have answered Jira Cloud's enhanced search, by the URL
// of their REST root: once one has, its searches go there directly. Kept
// in memory only.
class EnhancedServers {
 public:
  bool Has(const jiraClient& client) {
    std::lock_guard lock(mutex_);
    return roots_.contains(client.URLOf(""));
  }
  void Add(const jiraClient& client) {
    std::string root = client.URLOf("");
    std::lock_guard lock(mutex_);
    roots_.insert(std::move(root));
  }

 private:
  std::mutex mutex_;
  std::set<std::string> roots_;  // guarded by mutex_
};
EnhancedServers& enhancedServers() {
  static EnhancedServers& servers = Immortal<EnhancedServers>();
  return servers;
}

// Follows the pages of the enhanced search until the last one or until
// kLimits.issues are taken; a page without issues or with a token seen before
// ends it too, so that a confused server cannot make it loop. Whole or
// failed: any failing page fails the listing.
Result<std::vector<IssueRef>> EnhancedSearch(Listing& listing, std::string_view jql) {
  std::string base = "api/2/search/jql?";
  if (!jql.empty()) base += "jql=" + QueryEscape(jql) + "&";
  // Only the fields a record keeps: Cloud makes its pages shorter the more
  // fields are asked for.
  base += "fields=summary,description,issuetype,project&maxResults=1000";
  KeyedIssues issues;
  std::set<std::string> tokens;
  std::string token;
  for (;;) {
    std::string path = token.empty() ? base : base + "&nextPageToken=" + QueryEscape(token);
    if (!token.empty()) {
      if (auto reason = listing.Stopped()) return Fail("Get " + listing.Client().URLOf(path) + ": " + *reason);
    }
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kPage);
    auto answer = listing.Get(path, consumer);
    if (!answer) return std::unexpected(answer.error());
    const std::string url = answer->URL;
    auto page = listing.Decode(std::move(*answer), SearchShape::kPage, *consumer);
    if (!page) return std::unexpected(page.error());
    if (auto kept = listing.Keep(page->Issues, url); !kept) return std::unexpected(kept.error());
    enhancedServers().Add(listing.Client());
    size_t brought = page->Issues.size();
    // Pages may repeat keys: the cap counts the names a listing shows.
    for (IssueRef& issue : page->Issues) {
      if (issues.Keys() == kLimits.issues) break;
      issues.Add(std::move(issue));
    }
    if (issues.Keys() == kLimits.issues || brought == 0 || page->IsLast || page->NextPageToken.empty() ||
        !tokens.insert(page->NextPageToken).second) {
      return issues.Take();
    }
    if (page->NextPageToken.size() > kLimits.pageToken) {
      return Fail("Get " + url + ": the next page token it names is longer than " + SizeText(kLimits.pageToken) +
                  ", which no Jira sends");
    }
    token = std::move(page->NextPageToken);
  }
}

}  // namespace

Result<std::string> SprintQuery(std::string_view project) {
  if (project.empty()) return std::string(kSprintQuery);
  if (HasControls(project)) {
    return Fail("JIRA_PROJECT " + Quote(project) + " holds a control character: give the project key alone");
  }
  std::string query = "sprint in openSprints() and project = '";
  for (char c : project) {
    if (c == '\'' || c == '\\') query += '\\';
    query += c;
  }
  query += '\'';
  return query;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

namespace {

Result<std::vector<IssueRef>> ListUnmasked(Listing& listing, std::string_view jql) {
  if (!enhancedServers().Has(listing.Client())) {
    std::string path(kSearchRequest);
    if (!jql.empty()) path += "&jql=" + QueryEscape(jql);
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
    auto answer = listing.Get(path, consumer);
    if (!answer) return std::unexpected(answer.error());
    // Gone: Jira Cloud, where the enhanced search takes its place.
    if (answer->StatusCode != 410) {
      const std::string url = answer->URL;
      auto search = listing.Decode(std::move(*answer), SearchShape::kSearch, *consumer);
      if (!search) return std::unexpected(search.error());
      if (auto kept = listing.Keep(search->Issues, url); !kept) return std::unexpected(kept.error());
      // A server that caps its page (Data Center's jira.search.views.default.max)
      // sends fewer than it holds and fewer than asked for.
      size_t sent = search->Issues.size();
      if (search->Total > static_cast<long>(sent) && sent < kLimits.issues) {
        listing.PrintNotice("Get " + url + ": the server sent " + std::to_string(sent) + " of " +
                            std::to_string(search->Total) + " issues: zorvfs shows those");
      }
      KeyedIssues issues;
      for (IssueRef& issue : search->Issues) issues.Add(std::move(issue));
      return issues.Take();
    }
  }
  return EnhancedSearch(listing, jql);
}

}  // namespace

Result<Listed> ListCharged(jiraClient& client, std::string_view jql, const AbortCheck& abort, SearchOutput output) {
  Listing listing(client, abort, output);
  auto issues = Masked(ListUnmasked(listing, jql));
  if (!issues) return std::unexpected(issues.error());
  return Listed{std::move(*issues), listing.KeptCharge()};
}

Result<std::vector<IssueRef>> List(jiraClient& client, std::string_view jql, const AbortCheck& abort,
                                   SearchOutput output) {
  auto listed = ListCharged(client, jql, abort, output);
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->Issues);
}

size_t TreeRecordsLimit() { return kLimits.tree; }

Result<std::vector<IssueRef>> List(std::string_view jql, const AbortCheck& abort, SearchOutput output) {
  return List(httpClient(), jql, abort, output);
}

}  // namespace zorv
