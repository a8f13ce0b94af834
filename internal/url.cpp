#include "internal/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "internal/curl_raii.h"
#include "util.h"

namespace zorv {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
std::string Env(const char* upper, const char* lower) {
  std::string value = EnvOrEmpty(upper);
  return value.empty() ? EnvOrEmpty(lower) : value;
}

// An IP address in text, IPv4 or IPv6, as 16 bytes (IPv4 mapped).
std::optional<std::array<unsigned char, 16>> ParseIp(std::string_view text) {
  std::string s(text);
  std::array<unsigned char, 16> ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool IsV4(const std::array<unsigned char, 16>& ip) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), prefix, 12) == 0;
}

bool IsLoopback(const std::array<unsigned char, 16>& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.data(), one, 16) == 0;
}

bool InCidr(const std::array<unsigned char, 16>& ip, std::string_view cidr) {
  size_t slash = cidr.find('/');
  auto net = ParseIp(cidr.substr(0, slash));
  if (!net) return false;
  int bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
  if (IsV4(*net)) {
    if (!IsV4(ip)) return false;
    bits += 96;
  }
  for (int i = 0; i < 128 && i < bits; ++i) {
    int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((ip[byte] & mask) != ((*net)[byte] & mask)) return false;
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; no port leaves it empty.
void SplitHostPort(std::string_view entry, std::string& host, std::string& port) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    host = std::string(entry.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      port = std::string(entry.substr(close + 2));
    }
    return;
  }
  size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = std::string(entry.substr(0, colon));
    port = std::string(entry.substr(colon + 1));
  } else {
    host = std::string(entry);
  }
}

// One entry of a no-proxy list against a lower-cased host and its port.
bool NoProxyMatches(std::string_view entry, const std::string& host, const std::string& port,
                    const std::optional<std::array<unsigned char, 16>>& ip) {
  if (entry.find('/') != std::string_view::npos) return ip && InCidr(*ip, entry);
  std::string entryHost, entryPort;
  SplitHostPort(entry, entryHost, entryPort);
  if (entryHost.empty()) return false;
  if (!entryPort.empty() && entryPort != port) return false;
  if (auto entryIp = ParseIp(entryHost)) return ip && *ip == *entryIp;
  if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
  bool matchesItself = entryHost.front() != '.';
  if (matchesItself) entryHost.insert(0, ".");
  return host.ends_with(entryHost) || (matchesItself && host == entryHost.substr(1));
}

}  // namespace

Result<std::string> SchemeOf(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return AsciiLower(raw.substr(0, i));
    }
    return std::string();
  }
  return std::string();
}

std::string MaskPassword(std::string_view raw) {
  // Whatever precedes the first ":" counts as a scheme here, however odd,
  // since some URL parser may read it as one.
  size_t first = raw.find_first_of(":/?#");
  size_t start = 0;
  if (first != std::string_view::npos && raw[first] == ':') {
    start = first + 1;
  } else if (!raw.starts_with("//")) {
    return std::string(raw);
  }
  // libcurl takes any number of slashes after the scheme, so the authority
  // starts after all of them.
  size_t authorityStart = raw.find_first_not_of('/', start);
  if (authorityStart == std::string_view::npos) return std::string(raw);
  size_t end = raw.find_first_of("/?#", authorityStart);
  if (end == std::string_view::npos) end = raw.size();
  std::string_view authority = raw.substr(authorityStart, end - authorityStart);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  size_t colon = authority.substr(0, at).find(':');
  size_t maskFrom;
  if (colon != std::string_view::npos) {
    maskFrom = authorityStart + colon + 1;
  } else if (authorityStart == start && start > 0) {
    // "me:secret@host/" without a scheme: what looks like the scheme is the
    // user name, and the rest of the user information its password.
    maskFrom = authorityStart;
  } else {
    return std::string(raw);
  }
  std::string out(raw.substr(0, maskFrom));
  out += "xxxxx";
  out += raw.substr(authorityStart + at);
  return out;
}

std::string MaskUnparsable(std::string_view raw) {
  std::string masked = MaskPassword(raw);
  if (masked != raw) return masked;
  size_t scheme = raw.find("://");
  if (scheme == std::string_view::npos) return masked;
  size_t user = scheme + 3;
  size_t colon = raw.find(':', user);
  size_t at = raw.rfind('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon ||
      raw.substr(user, colon - user).find_first_of("/?#@") != std::string_view::npos) {
    return masked;
  }
  return std::string(raw.substr(0, colon + 1)) + "xxxxx" + std::string(raw.substr(at));
}

bool SlashWouldMend(std::string_view root, std::string_view rest) {
  if (root.ends_with('/')) return false;
  auto without = RequestTarget(std::string(root) + std::string(rest));
  return !without && without.error().IsParse() && RequestTarget(std::string(root) + "/" + std::string(rest));
}

Result<TargetUrl> RequestTarget(std::string_view raw) {
  auto checked = CheckUrl(raw);
  if (!checked) return std::unexpected(checked.error());
  std::string scheme = SchemeOf(raw).value_or("");
  if (scheme != "http" && scheme != "https") {
    return Fail("unsupported protocol scheme \"" + scheme + "\"", ErrorKind::kUnsupportedScheme);
  }
  if (!*checked) return Fail("http: no Host in request URL", ErrorKind::kNoHost);
  return std::move(**checked);
}

bool HasControlByte(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

Result<TargetUrl> ParseTarget(std::string_view raw) {
  UrlHandle handle(curl_url());
  if (!handle) return Fail("out of memory");
  std::string text(raw);
  // Path and query go out as written: no dot-segment removal.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return Fail(curl_url_strerror(rc));
  TargetUrl target;
  auto part = [&](CURLUPart which, std::string& out, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) == CURLUE_OK && value) out = value;
    curl_free(value);
  };
  part(CURLUPART_SCHEME, target.scheme, 0);
  part(CURLUPART_HOST, target.host, 0);
  part(CURLUPART_PORT, target.port, CURLU_DEFAULT_PORT);
  if (target.host.empty()) return Fail("no Host in request URL", ErrorKind::kNoHost);
  if (target.host.front() == '[' && target.host.back() == ']')
    target.host = target.host.substr(1, target.host.size() - 2);
  // User information in the URL never logs in: the Authorization header does.
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  part(CURLUPART_URL, target.url, 0);
  return target;
}

ProxyEnv ProxyEnv::FromEnvironment() {
  return {Env("HTTP_PROXY", "http_proxy"), Env("HTTPS_PROXY", "https_proxy"), Env("NO_PROXY", "no_proxy")};
}

std::string ProxyFor(const ProxyEnv& env, const TargetUrl& target) {
  const std::string& proxy = target.scheme == "https" ? env.https : env.http;
  if (proxy.empty()) return {};
  std::string host = AsciiLower(target.host);
  if (host == "localhost") return {};
  auto ip = ParseIp(host);
  if (ip && IsLoopback(*ip)) return {};
  std::string_view list = env.noProxy;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string entry = AsciiLower(TrimBlanks(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*" || NoProxyMatches(entry, host, target.port, ip)) return {};
  }
  return proxy;
}

Result<std::optional<TargetUrl>> CheckUrl(std::string_view raw) {
  if (HasControlByte(raw)) return Fail("net/url: invalid control character in URL", ErrorKind::kParse);
  auto scheme = SchemeOf(raw);
  if (!scheme) return Fail(scheme.error().Text, ErrorKind::kParse);
  if (scheme->empty()) {
    std::string_view first = raw.substr(0, raw.find_first_of("/?#"));
    if (first.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon", ErrorKind::kParse);
    }
    return std::nullopt;
  }
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  auto target = ParseTarget(raw);
  if (target) return std::optional<TargetUrl>(std::move(*target));
  // No host is a failure of the request, not of the URL's syntax.
  if (target.error().IsNoHost()) return std::nullopt;
  return Fail(target.error().Text, ErrorKind::kParse);
}

}  // namespace zorv
