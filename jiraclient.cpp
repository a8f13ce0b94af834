/*
 * Carries a Jira request from a path to its final answer. Get, Put and Post go through NewRequest,
 * which checks the path, to Do, which adds the root, credentials and content type, and on to Send,
 * which runs the exchanges and follows redirects. A failure comes back as an HttpError, while an
 * HTTP error status is an ordinary Response. StartJiraClient sets the two process-wide pointers
 * that jiraRoot and httpClient read.
 */
#include "jiraclient.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "internal/transfer.h"
#include "internal/url.h"
#include "util.h"

namespace zorv {
namespace {

// Both pointers are null until StartJiraClient sets them, and are read without a lock: that is why
// it must run before other threads start.
std::string* rootValue = nullptr;
jiraClient* sharedClient = nullptr;

// "GET" becomes "Get", as error texts name the method.
std::string OpName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = AsciiLower(op[i]);
  return op;
}

bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307; }

// Masks before cutting, so limit counts the masked text. Last stays empty, since no answer belongs
// to a URL that was not sent.
std::unexpected<HttpError> ParseError(std::string_view raw, const std::string& reason, size_t limit) {
  return std::unexpected(HttpError{"parse " + CutMasked(MaskUnparsable(raw), limit) + ": " + reason, std::nullopt});
}

}  // namespace

// The view points into response and is valid only as long as that header entry is.
std::optional<std::string_view> HeaderOf(const Response& response, std::string_view name) {
  for (const auto& [header, value] : response.Header) {
    if (EqualFold(header, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::chrono::seconds> RetryAfter(const Response& response) {
  auto header = HeaderOf(response, "Retry-After");
  if (!header) return std::nullopt;
  std::string value(*header);
  // Nine digits fit even a 32-bit long, so stol cannot throw. Any other value, such as "-5" or a
  // longer number, goes on to the date parser.
  if (!value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos) {
    return std::chrono::seconds(std::stol(value));
  }
  time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  // Measured against the local clock: a date 30 seconds ahead gives 30, one already past gives 0.
  return std::chrono::seconds(std::max<time_t>(0, when - std::time(nullptr)));
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);
  std::string out = "Basic ";
  // Three bytes make four characters: "a:b" (61 3A 62) splits into 24, 19, 41, 34 and gives
  // "YTpi". A missing third byte becomes one "=", so "a:" gives "YTo="; with two missing there are
  // two.
  for (size_t i = 0; i < plain.size(); i += 3) {
    uint32_t chunk = static_cast<unsigned char>(plain[i]) << 16;
    if (i + 1 < plain.size()) chunk |= static_cast<unsigned char>(plain[i + 1]) << 8;
    if (i + 2 < plain.size()) chunk |= static_cast<unsigned char>(plain[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < plain.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < plain.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

jiraClient::jiraClient(std::string root, std::unique_ptr<TransferThread> transfers, ProxyEnv proxies)
    : root_(std::move(root)), transfers_(std::move(transfers)), proxies_(std::move(proxies)) {}

// Defined here because the header only declares TransferThread, and unique_ptr needs the complete
// type to delete it.
jiraClient::~jiraClient() = default;

void jiraClient::AbortAll() { transfers_->AbortAll(); }

bool jiraClient::Aborting() const { return transfers_->Aborting(); }

std::string jiraClient::URLOf(std::string_view path) const {
  return CutMasked(MaskPassword(root_ + "rest/" + std::string(path)), kShownUrlLimit);
}

Result<Credentials> CredentialsFromEnvironment() {
  Credentials c{EnvOrEmpty("JIRA_TOKEN"), EnvOrEmpty("JIRA_USER"), EnvOrEmpty("JIRA_PASSWORD")};
  for (auto [name, value, what] :
       {std::tuple{"JIRA_TOKEN", &c.Token, "the token"}, {"JIRA_USER", &c.User, "the user"}}) {
    // The pair is tested first: dropping just the '\n' of "\r\n" would leave the '\r' in the
    // value. No more than one line end goes, so a second one stays for the check below.
    if (value->ends_with("\r\n")) {
      value->resize(value->size() - 2);
    } else if (value->ends_with('\n') || value->ends_with('\r')) {
      value->pop_back();
    }
    if (HasControls(*value)) {
      return Fail(std::string(name) + " holds a control character: give " + what + " alone, on one line");
    }
  }
  return c;
}

std::string MaskSecrets(std::string text) {
  auto credentials = CredentialsFromEnvironment();
  // A refused token or user must not switch masking off, so the raw token and the password are
  // still looked for. The user is not masked in either case.
  Credentials c = credentials ? *credentials : Credentials{EnvOrEmpty("JIRA_TOKEN"), "", EnvOrEmpty("JIRA_PASSWORD")};
  for (const std::string& secret : {c.Token, c.Password}) {
    if (secret.size() < kShortestMaskedSecret) continue;
    // Stepping past the five characters just written keeps the search out of its own mask: a
    // secret "xxxx" would otherwise be found at the same place again without end.
    for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += 5)
      text.replace(at, secret.size(), "xxxxx");
  }
  return text;
}

std::string CutMasked(std::string_view text, size_t limit) { return Cut(MaskSecrets(std::string(text)), limit); }

HttpResult jiraClient::Do(Request req) {
  // Read at every request, so a changed environment takes effect at once.
  auto credentials = CredentialsFromEnvironment();
  // Nothing is put between root_ and "rest/", so the root has to bring its own slash. This comes
  // before the credentials check because that error shows the full URL.
  req.URL = root_ + "rest/" + req.URL;
  if (!credentials) {
    return std::unexpected(
        HttpError{OpName(req.Method) + " " + MaskPassword(req.URL) + ": " + credentials.error().Text, std::nullopt});
  }
  // Drops an Authorization line the caller set, in any letter case, so that the one added below is
  // the only one.
  std::erase_if(req.Header, [](const std::string& line) {
    return line.size() >= 14 && strncasecmp(line.c_str(), "authorization:", 14) == 0;
  });
  // A personal access token, where one is given, replaces the password.
  if (!credentials->Token.empty()) {
    req.Header.push_back("Authorization: Bearer " + credentials->Token);
  } else {
    req.Header.push_back("Authorization: " + BasicAuthorization(credentials->User, credentials->Password));
  }
  req.Header.push_back("Content-Type: application/json");
  // Send reports a combined URL that does not parse as a parse error.
  if (SlashWouldMend(root_, req.URL.substr(root_.size()))) {
    auto failed = ParseError(req.URL, RequestTarget(req.URL).error().Text, kShownUrlLimit);
    failed.error().Text += kNoTrailingSlash;
    return failed;
  }
  return Send(std::move(req));
}

// Each pass of the loop makes one exchange; url, method, body, headers and referer are the state
// that a redirect rewrites for the next pass.
HttpResult jiraClient::Send(Request req) {
  const std::string op = OpName(req.Method);
  std::string url = std::move(req.URL);
  std::string method = std::move(req.Method);
  std::optional<std::string> body = std::move(req.Body);
  std::vector<std::string> headers = std::move(req.Header);
  std::string referer;
  const std::string first = CutMasked(MaskPassword(url), kShownUrlLimit);
  for (int made = 1;; ++made) {
    // A URL a server redirected to is its text: shown cut, like any other.
    std::string shown = made == 1 ? first : CutMasked(MaskPassword(url), kQuotedTextLimit);
    auto fail = [&](std::string reason, std::optional<Response> last = std::nullopt) {
      return std::unexpected(HttpError{op + " " + shown + ": " + reason, std::move(last)});
    };
    // Checked on every pass, as a redirect may lead to a URL that cannot be requested. ProxyFor
    // below is likewise asked anew, since the next target can need another proxy.
    auto target = RequestTarget(url);
    if (!target) {
      return target.error().IsParse()
                 ? ParseError(url, target.error().Text, made == 1 ? kShownUrlLimit : kQuotedTextLimit)
                 : fail(target.error().Text);
    }
    std::string scheme = target->scheme;

    Exchange exchange{.method = method,
                      .url = target->url,
                      .headers = headers,
                      .body = body,
                      .referer = referer,
                      .proxy = ProxyFor(proxies_, *target),
                      .consumer = req.Consumer,
                      // A search's answers, its refusals too, hold JSON.
                      .endsAtValue = req.Consumer != nullptr};
    auto answer = transfers_->Run(std::move(exchange), req.Abort);
    if (!answer) return fail(answer.error().Text);

    // A body the request's consumer took is its own; any other was kept whole.
    KeptBody kept = answer->kept ? answer->kept->Conclude(answer->bodyFailure) : KeptBody{};
    // Tested before the redirect, so a refused body ends the request even where the answer names a
    // next URL.
    if (kept.refused) return fail(kept.refused);
    // A body that stopped short does not fail the request: the caller gets the status and headers,
    // and has to look at BodyError before using Body.
    Response response{.StatusCode = answer->statusCode,
                      .Status = std::move(answer->status),
                      .URL = shown,
                      .Header = std::move(answer->headers),
                      .Body = std::move(kept.bytes),
                      .BodyError = answer->kept ? std::move(kept.error) : std::move(answer->bodyFailure),
                      .BodyUnverified = kept.unverified,
                      .RedirectedFrom = made == 1 ? "" : first,
                      .Charge = std::move(kept.charge)};
    // A redirect status without a URL to go to is returned as the final answer.
    if (!IsRedirect(response.StatusCode) || answer->redirectUrl.empty()) return response;
    // made counts exchanges, the first included: a redirect in the tenth answer is not followed,
    // and that answer goes back in Last.
    if (made >= 10) return fail("stopped after 10 redirects", std::move(response));

    // The follow-up starts from an empty header set: credentials and the
    // content type stay with the first request.
    std::string next = std::move(answer->redirectUrl);
    // User information in a Location is never used to log in, and libcurl
    // 8.23 drops it from the URL it resolves where 7.88 kept it: it goes
    // here, so every version shows and requests the same URL.
    if (auto parsed = ParseTarget(next)) next = std::move(parsed->url);
    // The next request names the URL just asked as its referer, except on a step from https to
    // http, which would send an https URL over an unencrypted connection.
    referer = scheme == "https" && SchemeOf(next).value_or("") == "http" ? "" : target->url;
    // A 307 repeats the request as it was. After 301, 302 or 303 a POST or PUT becomes a GET, and
    // the body is dropped whatever the method.
    if (response.StatusCode != 307) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
    headers.clear();
    url = std::move(next);
  }
}

HttpResult jiraClient::NewRequest(std::string method, std::string_view path, std::optional<std::string> payload,
                                  const AbortCheck& abort, std::shared_ptr<BodyConsumer> consumer) {
  // Checks the path alone, before the root is joined to it, so the error quotes what the caller
  // passed and the environment is not read.
  if (auto checked = CheckUrl(path); !checked) return ParseError(path, checked.error().Text, kShownUrlLimit);
  return Do(Request{.Method = std::move(method),
                    .URL = std::string(path),
                    .Body = std::move(payload),
                    .Abort = abort,
                    .Consumer = std::move(consumer)});
}

HttpResult jiraClient::Get(std::string_view path, const AbortCheck& abort, std::shared_ptr<BodyConsumer> consumer) {
  return NewRequest("GET", path, std::nullopt, abort, std::move(consumer));
}

// Takes no consumer, so the answer's body is kept whole in Response.Body.
HttpResult jiraClient::Put(std::string_view path, std::optional<std::string> payload, const AbortCheck& abort) {
  return NewRequest("PUT", path, std::move(payload), abort);
}

HttpResult jiraClient::Post(std::string_view path, std::optional<std::string> payload, const AbortCheck& abort,
                            std::shared_ptr<BodyConsumer> consumer) {
  return NewRequest("POST", path, std::move(payload), abort, std::move(consumer));
}

const std::string& jiraRoot() {
  // Gives callers a valid reference to an empty string before start-up; being static, it outlives
  // the call.
  static const std::string empty;
  return rootValue ? *rootValue : empty;
}

CurlGlobal::CurlGlobal() {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    std::fputs("curl_global_init failed\n", stderr);
    std::exit(1);
  }
}

// Reached only after a successful init, because the constructor exits the process on failure.
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

Result<void> StartJiraClient() {
  auto j = NewCookieJar();
  if (!j) return std::unexpected(j.error());
  // Set once the cookie jar exists and before the transfer thread is made: if that fails, jiraRoot
  // already gives the root while sharedClient is still null.
  rootValue = &Immortal<std::string>(EnvOrEmpty("JIRA_ROOT"));
  auto transfers = TransferThread::Create(std::move(*j), TlsRoots::FromEnvironment());
  if (!transfers) return std::unexpected(transfers.error());
  sharedClient = &Immortal<jiraClient>(*rootValue, std::move(*transfers), ProxyEnv::FromEnvironment());
  return {};
}

jiraClient& httpClient() { return *sharedClient; }

}  // namespace zorv
