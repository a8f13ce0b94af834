// Builds request URLs from arbitrary JIRA_ROOT values and request paths and
// chooses their proxies. The input is split at newlines into JIRA_ROOT, the
// path, HTTPS_PROXY, HTTP_PROXY and NO_PROXY. Beyond the sanitizers' checks:
// what libcurl is given is an http(s) URL without user information or
// control bytes, the proxy is the one configured for the scheme, and the password
// never shows in the URL as error texts print it.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "internal/curl_raii.h"
#include "internal/url.h"

namespace {

using zorv::fuzz::Require;

// A part of raw as libcurl's URL parser finds it, if raw parses and has it.
std::optional<std::string> CurlPart(std::string_view raw, CURLUPart part) {
  zorv::UrlHandle u(curl_url());
  std::string text(raw);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* value = nullptr;
  if (curl_url_get(u.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 4) {
    size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) break;
    fields.emplace_back(input.substr(start, nl - start));
    start = nl + 1;
  }
  fields.emplace_back(input.substr(start));
  fields.resize(5);

  const std::string url = fields[0] + "rest/" + fields[1];
  const std::string masked = zorv::MaskPassword(url);
  if (auto password = CurlPart(url, CURLUPART_PASSWORD); password && !password->empty()) {
    auto shown = CurlPart(masked, CURLUPART_PASSWORD);
    Require(!shown || *shown == "xxxxx", "the password shows in the masked URL");
  }

  auto checked = zorv::CheckUrl(url);
  if (!checked || !*checked) return 0;
  const auto& target = *checked;
  Require(zorv::RequestTarget(url).has_value(), "a URL that parsed is no request target");
  Require(target->scheme == "http" || target->scheme == "https", "a target that is not http(s)");
  Require(!zorv::HasControlByte(target->url), "a control byte in what libcurl is given");
  Require(!CurlPart(target->url, CURLUPART_USER) && !CurlPart(target->url, CURLUPART_PASSWORD),
          "user information in what libcurl is given");

  zorv::ProxyEnv env{fields[3], fields[2], fields[4]};
  std::string proxy = zorv::ProxyFor(env, *target);
  const std::string& configured = target->scheme == "https" ? env.https : env.http;
  Require(proxy.empty() || proxy == configured, "a proxy that was not configured for the scheme");
  return 0;
}
