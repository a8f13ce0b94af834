// The Jira connection: settings from the environment, the cookie jar and the
// one shared HTTP client that adds credentials and the JSON content type.
//
// Start-up creates the cookie jar j, reads JIRA_ROOT into jiraRoot and then
// creates httpClient with j; the client lives as long as the process.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "proxy_env.h"

namespace zorv {

class TransferThread;

// Takes a successful answer's body as it arrives, in place of keeping it
// whole (the search decodes it meanwhile).
class BodyConsumer;

struct Response {
  long StatusCode = 0;
  std::string Status;  // the status line after the version: "200 OK"
  std::string URL;     // the URL that answered, its password masked
  std::vector<std::pair<std::string, std::string>> Header;
  std::string Body;  // decompressed; empty where the request's consumer took it
  // Set when the body stopped short (the connection closed early, the
  // compressed stream broke): what a reader of the body would see.
  std::optional<std::string> BodyError;
  // With BodyError: the body was compressed and failed its checksums, or
  // ended before them, so nothing of it may be used.
  bool BodyUnverified = false;
  // The URL first asked, when redirects led to this answer; empty otherwise.
  std::string RedirectedFrom;
  // The body's share of the memory the process allows for answers, given
  // back when the last copy of it is dropped.
  std::shared_ptr<void> Charge;
};

struct Request {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::string> Header{};  // "Name: value" lines
  std::optional<std::string> Body;
  AbortCheck Abort;                        // polled while the request waits
  std::shared_ptr<BodyConsumer> Consumer;  // for a successful answer's body, if set
};

// A failed exchange; Last holds the response that came with the error (the
// last redirect when too many were followed).
struct HttpError {
  std::string Text;
  std::optional<Response> Last;
};

using HttpResult = std::expected<Response, HttpError>;

class jiraClient {
 public:
  // root is the base URL that request paths resolve against.
  jiraClient(std::string root, std::unique_ptr<TransferThread> transfers, ProxyEnv proxies);
  ~jiraClient();

  // Adds the credentials (a Bearer token from JIRA_TOKEN where set, else
  // Basic credentials from JIRA_USER and JIRA_PASSWORD) and the JSON content
  // type, resolves req.URL against jiraRoot + "rest/", and sends.
  HttpResult Do(Request req);
  HttpResult Get(std::string_view path, const AbortCheck& abort = {}, std::shared_ptr<BodyConsumer> consumer = {});
  HttpResult Put(std::string_view path, std::optional<std::string> payload, const AbortCheck& abort = {});
  HttpResult Post(std::string_view path, std::optional<std::string> payload, const AbortCheck& abort = {},
                  std::shared_ptr<BodyConsumer> consumer = {});

  // The URL a request of path goes to, as error texts show it.
  std::string URLOf(std::string_view path) const;

  // The plain HTTP client: sends req.URL as it is, following redirects.
  HttpResult Send(Request req);

  // Makes every request in flight, and every later one, fail at once.
  void AbortAll();
  // Whether AbortAll has run: waits between requests end on it too.
  bool Aborting() const;

 private:
  HttpResult NewRequest(std::string method, std::string_view path, std::optional<std::string> payload,
                        const AbortCheck& abort, std::shared_ptr<BodyConsumer> consumer = {});

  const std::string root_;
  std::unique_ptr<TransferThread> transfers_;
  const ProxyEnv proxies_;
};

// The base URL of the Jira server, read once at start.
const std::string& jiraRoot();

// curl_global_init for the life of main: construct before any thread starts.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// Runs the start-up of the client; call once, after CurlGlobal, before any
// other thread starts. Fails only when libcurl cannot make its handles.
Result<void> StartJiraClient();

// The shared client; StartJiraClient must have run.
jiraClient& httpClient();

// The value of the answer's first header of that name, in any case; nothing
// where it has none.
std::optional<std::string_view> HeaderOf(const Response& response, std::string_view name);

// The wait a refusal asks for in its Retry-After header, a number of seconds
// or an HTTP date (a date past gives no wait); nothing when the header is
// absent or unreadable.
std::optional<std::chrono::seconds> RetryAfter(const Response& response);

// The credentials in the environment now. JIRA_TOKEN and JIRA_USER go into a
// header line, so a control character in either is refused (the value is
// not shown: it may be a secret); one line end at the end, as a file saved
// with CRLF or a copied line leaves it, is dropped first. The password is
// Base64-encoded, and may hold any byte.
struct Credentials {
  std::string Token;
  std::string User;
  std::string Password;
};
Result<Credentials> CredentialsFromEnvironment();

// A server may quote what it was sent ("token tok-... is not valid"): text
// with the token and the password of the environment replaced by "xxxxx"
// wherever they appear. Values shorter than kShortestMaskedSecret are not
// looked for, as they would mask parts of ordinary words.
inline constexpr size_t kShortestMaskedSecret = 4;
std::string MaskSecrets(std::string text);
// text masked, then cut as Cut does: where the cut falls inside a secret,
// no part of it shows. Every text that a line shows cut goes through here.
std::string CutMasked(std::string_view text, size_t limit);

// "Basic " and the padded Base64 encoding of user ":" password.
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace zorv
