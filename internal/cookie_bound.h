// The bound on the cookie jar, after RFC 6265 section 6.1: at most 50
// cookies per domain and 3000 in all, the least recently set dropped first.
// libcurl's jar has no bound of its own, so a server that sets new names on
// every answer would make it grow, and every request slower, without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorv {

inline constexpr size_t kCookiesPerDomain = 50;
inline constexpr size_t kCookiesInAll = 3000;

struct JarCookie {
  std::string domain;  // without a leading "." or "#HttpOnly_"
  uint64_t setAt = 0;  // a tick: larger is more recent
};

// The indexes of the cookies to drop so that the jar keeps within the bound.
std::vector<size_t> CookiesToDrop(const std::vector<JarCookie>& jar, size_t perDomain = kCookiesPerDomain,
                                  size_t inAll = kCookiesInAll);

// Keeps libcurl's jar within the bound. Lines are the jar in the Netscape
// form that CURLINFO_COOKIELIST gives; remembers when each was first seen
// (or seen with a new value), which stands for when it was set.
class CookieBound {
 public:
  // The lines to keep, or nothing when all may stay.
  std::optional<std::vector<std::string>> Keep(const std::vector<std::string>& lines);

 private:
  struct Seen {
    std::string value;
    uint64_t setAt;
  };
  uint64_t tick_ = 0;
  std::unordered_map<std::string, Seen> seen_;  // by domain, path and name
};

}  // namespace zorv
