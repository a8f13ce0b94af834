// The JQL issue search, through the shared client or another.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "issue.h"
#include "jiraclient.h"

namespace zorv {

// The open sprints of project DO: the query when no project is named.
inline constexpr std::string_view kSprintQuery = "sprint in openSprints() and project = 'DO'";

// kSprintQuery for an empty project, else the same query for project, its
// key written as a JQL string ("'" and "\" escaped with a backslash) so that
// no value can change what the query means. A project holding a control
// character (a newline, say) is refused.
Result<std::string> SprintQuery(std::string_view project);

// The request of the v2 search below JIRA_ROOT + "rest/", before its JQL: what
// a listing asks Jira Server and Data Center.
inline constexpr std::string_view kSearchRequest = "api/2/search?fields=*all&maxResults=1000";

// Escapes text as a URL query component: unreserved bytes stay, a blank
// becomes "+", every other byte "%XX" in upper-case hexadecimal.
std::string QueryEscape(std::string_view text);

// Where a search writes what it has to say besides its answer: details of a
// failed search (a status code, the unread rest of the body) and notices
// (a wait that a busy server asked for), one line each. sleep, where set,
// takes the place of the real waits that busy servers ask for (tests keep
// the time).
struct SearchOutput {
  std::FILE* details = stdout;
  std::FILE* notices = stderr;
  std::function<void(std::chrono::seconds)> sleep = nullptr;
};

// Runs one search for jql through the shared client.
Result<std::vector<IssueRef>> List(std::string_view jql, const AbortCheck& abort = {}, SearchOutput output = {});
// The same through another client.
Result<std::vector<IssueRef>> List(jiraClient& client, std::string_view jql, const AbortCheck& abort = {},
                                   SearchOutput output = {});

// A listing's records with their share of the memory for answers: whoever
// keeps the records holds Charge until they are stored and what they
// replaced is freed, so that they count against the promise on their way.
struct Listed {
  std::vector<IssueRef> Issues;
  std::shared_ptr<const void> Charge;
};
// List, handing on the records' charge.
Result<Listed> ListCharged(jiraClient& client, std::string_view jql, const AbortCheck& abort = {},
                           SearchOutput output = {});

// The most that the records of the tree may take in memory, within the
// promise of 1 GiB that the answers' bounds share.
size_t TreeRecordsLimit();

}  // namespace zorv
