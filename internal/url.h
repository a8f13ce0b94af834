// URL handling for requests: the scheme as the request's error texts name
// it, parsing through libcurl's URL API, passwords masked for display, and
// the choice of proxy from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/result.h"

namespace zorv {

// The scheme of raw, lower-cased: the letters before the first ":" where URL
// syntax allows a scheme, else empty ("rest/api", "/x" and "1a:b" have none).
// A raw text that starts with ":" is an error: missing protocol scheme.
Result<std::string> SchemeOf(std::string_view raw);

// raw with the password of its user information replaced by "xxxxx".
std::string MaskPassword(std::string_view raw);

// The same for a text that does not parse as a URL, where the password may
// hold "/", "?" or "#": after "scheme://user:", everything up to the last "@"
// is masked.
std::string MaskUnparsable(std::string_view raw);

struct TargetUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written, without brackets
  std::string port;    // as written, or the scheme's default
  std::string url;     // what libcurl is given: without user information
};

// Parses an absolute http or https URL. Errors name the reason only.
Result<TargetUrl> ParseTarget(std::string_view raw);

// Why raw cannot be a request URL, or nothing when it can (a relative or
// scheme-less text can; sending it fails later). An http or https URL that
// parsed is handed out through parsed, so it is parsed only once.
std::optional<std::string> UrlProblem(std::string_view raw, std::optional<TargetUrl>* parsed = nullptr);

// Why a request of raw fails before anything is sent, as the client's error
// texts give it: raw does not parse (parse is set), its scheme is not http
// or https, or it names no host. Nothing when it can be sent; the target it
// parsed to is handed out through parsed.
struct UrlRefusal {
  bool parse = false;
  std::string reason;
};
std::optional<UrlRefusal> RefuseUrl(std::string_view raw, std::optional<TargetUrl>* parsed = nullptr);

// Whether raw holds a byte that no URL may hold (a control character).
bool HasControlByte(std::string_view raw);

// The proxy settings of the environment, read once.
struct ProxyEnv {
  std::string http;     // HTTP_PROXY, else http_proxy
  std::string https;    // HTTPS_PROXY, else https_proxy
  std::string noProxy;  // NO_PROXY, else no_proxy
  static ProxyEnv FromEnvironment();
};

// The proxy for a target, or empty to go direct. Loopback hosts and hosts
// matched by the no-proxy list go direct.
std::string ProxyFor(const ProxyEnv& env, const TargetUrl& target);

}  // namespace zorv
