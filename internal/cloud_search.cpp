#include "internal/cloud_search.h"

#include <atomic>
#include <set>
#include <unordered_map>

#include "internal/limits.h"
#include "util.h"

namespace zorv {
namespace {

// Only the fields a record keeps: Cloud makes its pages shorter the more
// fields are asked for.
constexpr std::string_view kFields = "summary,description,issuetype,project";
constexpr std::string_view kBulkFetch = "api/2/issue/bulkfetch";

// The servers that refused the bulk fetch, by REST root, and the queries
// whose last listing took more than a page, by root and query.
RememberedSet& BulkRefused() {
  static RememberedSet& servers = Immortal<RememberedSet>();
  return servers;
}
RememberedSet& LargeSprints() {
  static RememberedSet& queries = Immortal<RememberedSet>();
  return queries;
}

std::string SearchBase(std::string_view jql, std::string_view fields) {
  std::string base = "api/2/search/jql?";
  if (!jql.empty()) base += "jql=" + QueryEscape(jql) + "&";
  return base + "fields=" + std::string(fields) + "&maxResults=" + std::to_string(kLimits.issues);
}

// Follows the pages of the enhanced search for fields until the last one or
// until kLimits.issues names are taken; a page without issues or with a
// token seen before ends it too, so that a confused server cannot make it
// loop. Whole or failed: any failing page fails the listing. between runs
// after each page that is not the last, and may end the listing with its
// own answer.
using Between = std::function<std::optional<Result<std::vector<IssueRef>>>()>;
Result<std::vector<IssueRef>> Pages(Listing& listing, std::string_view jql, std::string_view fields,
                                    const Between& between = {}) {
  const std::string base = SearchBase(jql, fields);
  KeyedIssues issues;
  std::set<std::string> tokens;
  std::string token;
  for (;;) {
    std::string path = token.empty() ? base : base + "&nextPageToken=" + QueryEscape(token);
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kPage);
    auto answer = listing.Get(path, consumer);
    if (!answer) return std::unexpected(answer.error());
    const std::string url = answer->URL;
    auto page = listing.Decode(std::move(*answer), SearchShape::kPage, *consumer);
    if (!page) return std::unexpected(page.error());
    if (auto kept = listing.Keep(page->Issues, "Get " + url); !kept) return std::unexpected(kept.error());
    EnhancedServers().Add(listing.Client().URLOf(""));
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
    if (between) {
      if (auto ended = between()) return std::move(*ended);
    }
    token = std::move(page->NextPageToken);
  }
}

std::string BulkFetchBody(const std::vector<IssueRef>& keys, size_t from, size_t to) {
  std::string body = R"({"issueIdsOrKeys":[)";
  for (size_t i = from; i < to; ++i) body += (i > from ? "," : "") + JsonString(keys[i]->Key);
  body += R"(],"fields":[)";
  std::string_view fields = kFields;
  for (size_t at = 0; at <= fields.size();) {
    size_t comma = std::min(fields.find(',', at), fields.size());
    body += (at > 0 ? "," : "") + JsonString(fields.substr(at, comma - at));
    at = comma + 1;
  }
  return body + R"(],"fieldsByKeys":false})";
}

// One bulk fetch: the records of keys [from, to). An answer that shows the
// server has no bulk fetch sets none (and fails): the listing, and later
// ones, come from the pages instead.
Result<Search> BulkFetch(Listing& listing, const std::vector<IssueRef>& keys, size_t from, size_t to,
                         std::atomic<bool>& none) {
  auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
  auto answer = listing.Post(std::string(kBulkFetch), BulkFetchBody(keys, from, to), consumer);
  if (!answer) return std::unexpected(answer.error());
  const std::string shown = "Post " + answer->URL;
  auto noBulkFetch = [&] {
    none = true;
    return Fail(shown + ": no bulk fetch");
  };
  long status = answer->StatusCode;
  if (status == 404 || status == 405 || status == 410) return noBulkFetch();
  bool success = status >= 200 && status <= 299;
  auto found = listing.Decode(std::move(*answer), SearchShape::kSearch, *consumer, "Post");
  // A success that is no list of issues: not Cloud's bulk fetch.
  if (success && (!found || !found->HasIssues)) return noBulkFetch();
  if (!found) return found;
  if (auto kept = listing.Keep(found->Issues, shown); !kept) return std::unexpected(kept.error());
  return found;
}

// The records of keys, in their order, by bulk fetches at once. Nothing
// where the server has no bulk fetch.
Result<std::optional<std::vector<IssueRef>>> FetchByKey(Listing& listing, const std::vector<IssueRef>& keys) {
  std::unordered_map<std::string_view, IssueRef> records;
  std::vector<IssueRef> wanted;
  for (const IssueRef& key : keys) {
    if (key) wanted.push_back(key);
  }
  std::atomic<bool> none{false};
  std::vector<std::function<Result<Search>(Listing&)>> jobs;
  for (size_t from = 0; from < wanted.size(); from += kBulkKeys) {
    size_t to = std::min(from + kBulkKeys, wanted.size());
    jobs.push_back([&wanted, from, to, &none](Listing& job) { return BulkFetch(job, wanted, from, to, none); });
  }
  std::vector<Result<Search>> fetched;
  for (size_t from = 0; from < jobs.size(); from += kBulkAtOnce) {
    std::vector<std::function<Result<Search>(Listing&)>> wave(jobs.begin() + from,
                                                             jobs.begin() + std::min(from + kBulkAtOnce, jobs.size()));
    for (auto& result : listing.AllAtOnce(wave)) fetched.push_back(std::move(result));
    if (auto reason = listing.Stopped()) {
      return Fail("Post " + listing.Client().URLOf(std::string(kBulkFetch)) + ": " + *reason);
    }
  }
  if (none) {
    BulkRefused().Add(listing.Client().URLOf(""));
    return std::optional<std::vector<IssueRef>>();
  }
  for (Result<Search>& result : fetched) {
    if (!result) return std::unexpected(result.error());
    for (IssueRef& issue : result->Issues) {
      if (issue) records.insert_or_assign(issue->Key, std::move(issue));
    }
  }
  std::vector<IssueRef> listed;
  size_t missing = 0;
  for (const IssueRef& key : keys) {
    if (!key) continue;
    auto it = records.find(key->Key);
    if (it == records.end()) {
      ++missing;
    } else {
      listed.push_back(it->second);
    }
  }
  if (missing > 0) {
    listing.PrintNotice("Post " + listing.Client().URLOf(std::string(kBulkFetch)) + ": " + std::to_string(missing) +
                        " of the " + std::to_string(keys.size()) +
                        " issues the search named did not come (deleted or hidden since): zorvfs leaves them out");
  }
  return std::optional(std::move(listed));
}

// A listing of a large sprint: its keys from pages that carry keys alone,
// then its records by key. The records of a first page are asked for again
// with the others, in the same round trip, so that every record comes from
// the one answer that named it last.
Result<std::optional<std::vector<IssueRef>>> KeysThenRecords(Listing& listing, std::string_view jql,
                                                             const std::string& sprint) {
  auto keys = Pages(listing, jql, "key");
  if (!keys) return std::unexpected(keys.error());
  // A sprint that has come to fit one page is asked for as a page again.
  if (keys->size() <= kBulkKeys) LargeSprints().Remove(sprint);
  return FetchByKey(listing, *keys);
}

}  // namespace

RememberedSet& EnhancedServers() {
  static RememberedSet& servers = Immortal<RememberedSet>();
  return servers;
}

Result<std::vector<IssueRef>> CloudSearch(Listing& listing, std::string_view jql) {
  const std::string root = listing.Client().URLOf("");
  const std::string sprint = root + "\n" + std::string(jql);
  auto bulk = [&] { return !BulkRefused().Has(root); };
  if (bulk() && LargeSprints().Has(sprint)) {
    auto listed = KeysThenRecords(listing, jql, sprint);
    if (!listed) return std::unexpected(listed.error());
    if (*listed) return std::move(**listed);
  }
  // Page by page; where the first page is not the last, the sprint comes
  // by key.
  bool large = false;
  auto rest = [&]() -> std::optional<Result<std::vector<IssueRef>>> {
    if (large || !bulk()) return std::nullopt;
    large = true;
    LargeSprints().Add(sprint);
    auto listed = KeysThenRecords(listing, jql, sprint);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return std::nullopt;  // no bulk fetch: the next page follows
    return std::move(**listed);
  };
  return Pages(listing, jql, kFields, rest);
}

}  // namespace zorv
