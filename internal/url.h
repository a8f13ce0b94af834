// URL handling for requests: the scheme as the request's error texts name
// it, parsing through libcurl's URL API, passwords masked for display, and
// the choice of proxy from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "proxy_env.h"

namespace zorv {

// The scheme of raw, lower-cased: the letters before the first ":" where URL
// syntax allows a scheme, else empty ("rest/api", "/x" and "1a:b" have none).
// A raw text that starts with ":" is an error: missing protocol scheme.
Result<std::string> SchemeOf(std::string_view raw);

// raw with the password of its user information replaced by "xxxxx".
std::string MaskPassword(std::string_view raw);

// What a URL that does not parse adds to its error where JIRA_ROOT lacks its
// trailing "/": "rest/" was then joined to the root's last part, its port
// for a bare host, which names the wrong cause.
inline constexpr std::string_view kNoTrailingSlash = " (JIRA_ROOT does not end with \"/\")";
// Whether root + rest fails to parse for the missing "/" alone.
bool SlashWouldMend(std::string_view root, std::string_view rest);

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

// Checks raw as the text of a request URL. Fails (kind kParse) when it
// cannot be one; answers the target where raw is an http or https URL with
// a host, and nothing for a text that is relative, has no scheme, another
// scheme or no host (sending it fails later, see RequestTarget).
Result<std::optional<TargetUrl>> CheckUrl(std::string_view raw);

// The target a request of raw goes to, or why it cannot be sent, as the
// client's error texts give it: kParse (raw does not parse),
// kUnsupportedScheme (not http or https) or kNoHost.
Result<TargetUrl> RequestTarget(std::string_view raw);

// Whether raw holds a byte that no URL may hold (a control character).
bool HasControlByte(std::string_view raw);

// The proxy for a target, or empty to go direct. Loopback hosts and hosts
// matched by the no-proxy list go direct.
std::string ProxyFor(const ProxyEnv& env, const TargetUrl& target);

}  // namespace zorv
