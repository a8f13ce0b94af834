// The issue search. A listing asks the v2 search of Jira Server and Data
// Center once. Jira Cloud has removed that resource and answers 410 Gone;
// there the same query runs through Cloud's enhanced search
// (internal/cloud_search.h), and once it has answered, later listings go to
// it directly. Answers of 429 or 503 that name a wait are asked again after
// it.
#include "zorv.h"

#include "internal/cloud_search.h"
#include "internal/limits.h"
#include "internal/listing.h"
#include "internal/search_consumer.h"
#include "jiraclient.h"
#include "util.h"

namespace zorv {

Result<std::string> SprintQuery(std::string_view project) {
  if (project.empty()) return std::string(kSprintQuery);
  if (HasControls(project)) {
    return Fail("JIRA_PROJECT " + Quote(project) + " holds a control character: give the project key alone");
  }
  std::string query = "sprint in openSprints() and project = '";
  for (char c : project) {
    if (c == '\'' || c == '\\') query += '\\';
    query += c;
  }
  query += '\'';
  return query;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

namespace {

Result<std::vector<IssueRef>> Masked(Result<std::vector<IssueRef>> result) {
  if (!result) result.error().Text = MaskSecrets(std::move(result.error().Text));
  return result;
}

Result<std::vector<IssueRef>> ListUnmasked(Listing& listing, std::string_view jql) {
  if (!EnhancedServers().Has(listing.Client().URLOf(""))) {
    std::string path(kSearchRequest);
    if (!jql.empty()) path += "&jql=" + QueryEscape(jql);
    auto consumer = std::make_shared<SearchConsumer>(SearchShape::kSearch);
    auto answer = listing.Get(path, consumer);
    if (!answer) return std::unexpected(answer.error());
    // Gone: Jira Cloud, where the enhanced search takes its place.
    if (answer->StatusCode != 410) {
      const std::string url = answer->URL;
      auto search = listing.Decode(std::move(*answer), SearchShape::kSearch, *consumer);
      if (!search) return std::unexpected(search.error());
      if (auto kept = listing.Keep(search->Issues, "Get " + url); !kept) return std::unexpected(kept.error());
      // A server that caps its page (Data Center's jira.search.views.default.max)
      // sends fewer than it holds and fewer than asked for.
      size_t sent = search->Issues.size();
      if (search->Total > static_cast<long>(sent) && sent < kLimits.issues) {
        listing.PrintNotice("Get " + url + ": the server sent " + std::to_string(sent) + " of " +
                            std::to_string(search->Total) + " issues: zorvfs shows those");
      }
      KeyedIssues issues;
      for (IssueRef& issue : search->Issues) issues.Add(std::move(issue));
      return issues.Take();
    }
  }
  return CloudSearch(listing, jql);
}

}  // namespace

Result<Listed> ListCharged(jiraClient& client, std::string_view jql, const AbortCheck& abort, SearchOutput output) {
  Listing listing(client, abort, output);
  auto issues = Masked(ListUnmasked(listing, jql));
  if (!issues) return std::unexpected(issues.error());
  return Listed{std::move(*issues), listing.KeptCharge()};
}

Result<std::vector<IssueRef>> List(jiraClient& client, std::string_view jql, const AbortCheck& abort,
                                   SearchOutput output) {
  auto listed = ListCharged(client, jql, abort, output);
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->Issues);
}

size_t TreeRecordsLimit() { return kLimits.tree; }

Result<std::vector<IssueRef>> List(std::string_view jql, const AbortCheck& abort, SearchOutput output) {
  return List(httpClient(), jql, abort, output);
}

}  // namespace zorv
