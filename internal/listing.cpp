#include "internal/listing.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "internal/body_pool.h"
#include "internal/decode_thread.h"
#include "internal/json_decode.h"
#include "internal/limits.h"
#include "internal/transfer_reason.h"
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
std::string AnswerContext(std::string_view op, const Response& r) {
  std::string_view type = HeaderOf(r, "Content-Type").value_or("");
  std::string text = " (" + std::string(op) + " " + r.URL + " answered " + CutMasked(r.Status, kQuotedTextLimit) +
                     " with " + (type.empty() ? std::string("no Content-Type") : CutMasked(type, kQuotedTextLimit));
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

}  // namespace

// What a listing and the listings of its jobs share.
struct Listing::Shared {
  std::mutex mutex;
  std::chrono::seconds waited{0};  // guarded by mutex
  size_t kept = 0;                 // what the records of its answers take; guarded by mutex
  const std::shared_ptr<BodyCharge> keptCharge = std::make_shared<BodyCharge>();
};

Listing::Listing(jiraClient& client, AbortCheck abort, SearchOutput output)
    : client_(client), abort_(std::move(abort)), output_(output), shared_(std::make_shared<Shared>()) {}

Listing::Listing(const Listing& parent, AbortCheck stop)
    : client_(parent.client_), abort_(std::move(stop)), output_(parent.output_), shared_(parent.shared_) {}

Result<void> Listing::Keep(const std::vector<IssueRef>& issues, std::string_view url) {
  size_t size = 0;
  for (const IssueRef& issue : issues) {
    if (issue) size += RecordSize(*issue);
  }
  std::lock_guard lock(shared_->mutex);
  shared_->kept += size;
  if (shared_->kept > kLimits.body) return Fail(std::string(url) + ": " + kTooLarge);
  if (!shared_->keptCharge->Cover(shared_->kept)) return Fail(std::string(url) + ": " + kTooMany);
  return {};
}

std::shared_ptr<const void> Listing::KeptCharge() const { return shared_->keptCharge; }

std::optional<std::string> Listing::Stopped() const {
  if (client_.Aborting()) return "the file system is shutting down";
  if (abort_ && abort_()) return "request interrupted";
  return std::nullopt;
}

Result<Response> Listing::Get(const std::string& path, const std::shared_ptr<SearchConsumer>& consumer) {
  return Ask("Get", path, std::nullopt, consumer);
}

Result<Response> Listing::Post(const std::string& path, std::string payload,
                               const std::shared_ptr<SearchConsumer>& consumer) {
  return Ask("Post", path, payload, consumer);
}

Result<Response> Listing::Ask(std::string_view op, const std::string& path, const std::optional<std::string>& payload,
                              const std::shared_ptr<SearchConsumer>& consumer) {
  // Nothing more is sent once the listing stops.
  if (auto reason = Stopped()) return Fail(std::string(op) + " " + client_.URLOf(path) + ": " + *reason);
  for (int retries = 0;; ++retries) {
    auto answer = payload ? client_.Post(path, payload, abort_, consumer) : client_.Get(path, abort_, consumer);
    if (!answer) {
      if (answer.error().Last) PrintDetail(std::to_string(answer.error().Last->StatusCode));
      return Fail(answer.error().Text);
    }
    bool busy = answer->StatusCode == 429 || answer->StatusCode == 503;
    auto wait = busy ? RetryAfter(*answer) : std::nullopt;
    if (!wait || retries == kMaxRetries) return std::move(*answer);
    {
      // The listing's requests share its budget, wherever they run.
      std::lock_guard lock(shared_->mutex);
      if (*wait > kWaitBudget - shared_->waited) return std::move(*answer);
      shared_->waited += *wait;
    }
    std::string shown = std::string(op) + " " + answer->URL;
    PrintNotice(shown + ": " + CutMasked(answer->Status, kQuotedTextLimit) + ": waiting " +
                std::to_string(wait->count()) + " s as the server asks, then asking again (" +
                std::to_string(retries + 1) + " of " + std::to_string(kMaxRetries) + ")");
    if (auto reason = Sleep(*wait)) return Fail(shown + ": " + *reason);
  }
}

Result<Search> Listing::Decode(Response response, SearchShape shape, SearchConsumer& consumer, std::string_view op) {
  const std::string shown = std::string(op) + " " + response.URL;
  // A refusal of the server is an error, not an empty sprint: Jira answers
  // 400 for bad JQL, 401 and 403 for credentials, all with a JSON body
  // that holds no issues.
  if (!Succeeded(response)) {
    PrintDetail(std::to_string(response.StatusCode));
    std::string text = shown + ": " + CutMasked(response.Status, kQuotedTextLimit);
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
  if (!finished) return Fail(shown + ": " + Stopped().value_or("request interrupted"));
  if (d->detail) PrintDetail(*d->detail);
  if (d->refused) return Fail(shown + ": " + d->refused);
  if (!d->search) d->search.error().Text += AnswerContext(op, response);
  return std::move(d->search);
}

std::vector<Result<Search>> Listing::AllAtOnce(const std::vector<std::function<Result<Search>(Listing&)>>& jobs) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<Result<Search>> results(jobs.size(), Fail("not run"));
  std::atomic<size_t> done{0};
  std::vector<std::thread> threads;
  auto run = [&, stop](size_t i) {
    Listing job(*this, [stop] { return stop->load(); });
    results[i] = jobs[i](job);
    ++done;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);  // no thread to be had: run here
    }
  }
  // Only this thread can tell whether the kernel interrupted the listing.
  while (done < jobs.size()) {
    if (Stopped()) *stop = true;
    std::this_thread::sleep_for(5ms);
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

void Listing::PrintNotice(std::string_view line) const {
  WriteLine(output_.notices, EscapeControls(MaskSecrets(std::string(line))));
}

void Listing::PrintDetail(std::string_view text) const { WriteLine(output_.details, MaskSecrets(std::string(text))); }

std::optional<std::string> Listing::Sleep(std::chrono::seconds wait) {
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

bool RememberedSet::Has(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(name);
}

void RememberedSet::Add(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.insert(name);
}

void RememberedSet::Remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.erase(name);
}

}  // namespace zorv
