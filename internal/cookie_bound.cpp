/*
 * Ranks a cookie jar's lines by how recently their values changed and picks out those beyond the
 * bound. Keep gives each line a tick from seen_, which lasts between calls, CookiesToDrop turns
 * the ticks into indexes, and Keep copies the other lines in their old order. Age is thus the
 * order in which Keep saw changes, not a clock time.
 */
#include "internal/cookie_bound.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_set>

namespace zorv {
namespace {

// The tab-separated fields of a Netscape cookie line: domain, tail match,
// path, secure, expiry, name, value.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::string_view Domain(std::string_view field) {
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  if (field.starts_with(kHttpOnly)) field.remove_prefix(kHttpOnly.size());
  if (field.starts_with('.')) field.remove_prefix(1);
  return field;
}

}  // namespace

std::vector<size_t> CookiesToDrop(const std::vector<JarCookie>& jar, size_t perDomain, size_t inAll) {
  std::vector<size_t> order(jar.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return jar[a].setAt > jar[b].setAt; });
  std::unordered_map<std::string_view, size_t> perDomainKept;
  size_t kept = 0;
  std::vector<size_t> drop;
  for (size_t i : order) {
    size_t& inDomain = perDomainKept[jar[i].domain];
    // A cookie over its domain's limit uses up none of inAll: with perDomain 2, ticks 9, 7 and 4
    // in one domain drop the 4 and count as two.
    if (inDomain < perDomain && kept < inAll) {
      ++inDomain;
      ++kept;
    } else {
      drop.push_back(i);
    }
  }
  // Keep walks this list with one cursor, so the indexes must ascend.
  std::sort(drop.begin(), drop.end());
  return drop;
}

std::optional<std::vector<std::string>> CookieBound::Keep(const std::vector<std::string>& lines) {
  std::vector<JarCookie> jar;
  std::vector<std::string> keys;
  jar.reserve(lines.size());
  std::unordered_set<std::string> present;
  for (const std::string& line : lines) {
    auto f = Fields(line);
    if (f.size() < 7) {
      // The placeholder keeps jar and keys in step with lines; its tick 0 ranks below real ones,
      // which start at 1.
      jar.push_back({"", 0});
      keys.emplace_back();
      continue;
    }
    std::string key = std::string(f[0]) + '\t' + std::string(f[2]) + '\t' + std::string(f[5]);
    auto [it, added] = seen_.try_emplace(key, Seen{std::string(f[6]), 0});
    // The same value seen again keeps its old tick, so a cookie that is merely still there does
    // not become recent.
    if (added || it->second.value != f[6]) it->second = {std::string(f[6]), ++tick_};
    jar.push_back({std::string(Domain(f[0])), it->second.setAt});
    present.insert(key);
    keys.push_back(std::move(key));
  }
  // Forget what the jar no longer holds (expired, replaced by the server).
  std::erase_if(seen_, [&](const auto& entry) { return !present.contains(entry.first); });
  std::vector<size_t> drop = CookiesToDrop(jar);
  if (drop.empty()) return std::nullopt;
  std::vector<std::string> keep;
  keep.reserve(lines.size() - drop.size());
  for (size_t i = 0, d = 0; i < lines.size(); ++i) {
    if (d < drop.size() && drop[d] == i) {
      ++d;
      // Forgotten, so that the same cookie set again counts as new.
      seen_.erase(keys[i]);
      continue;
    }
    keep.push_back(lines[i]);
  }
  return keep;
}

}  // namespace zorv
