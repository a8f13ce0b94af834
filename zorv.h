// Issue records and the JQL issue search.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jiraclient.h"

namespace zorv {

struct IssueTypeFields {
  std::string Name;
};

struct ProjectFields {
  std::string ID;
  std::string Key;
};

struct IssueFields {
  IssueTypeFields IssueType;
  ProjectFields Project;
  std::string Summary;
  std::string Description;
};

// One issue as the search returns it. Records are never changed once decoded
// and are shared between threads by reference.
struct Issue {
  std::string Key;
  IssueFields Fields;
};

using IssueRef = std::shared_ptr<const Issue>;

// The decoded search answer. A null element of "issues" is an empty reference.
// NextPageToken and IsLast are read from pages of the enhanced search only.
struct Search {
  std::vector<IssueRef> Issues;
  std::string NextPageToken;  // empty on the last page
  bool IsLast = false;
};

// Escapes text as a URL query component: unreserved bytes stay, a blank
// becomes "+", every other byte "%XX" in upper-case hexadecimal.
std::string QueryEscape(std::string_view text);

// Where a search writes what it has to say besides its answer: details of a
// failed search (a status code, the unread rest of the body) and notices
// (a wait that a busy server asked for), one line each.
struct SearchOutput {
  std::FILE* details = stdout;
  std::FILE* notices = stderr;
};

// Runs one search for jql through the shared client.
Result<std::vector<IssueRef>> List(std::string_view jql, const AbortCheck& abort = {}, SearchOutput output = {});
// The same through another client.
Result<std::vector<IssueRef>> List(jiraClient& client, std::string_view jql, const AbortCheck& abort = {},
                                   SearchOutput output = {});

}  // namespace zorv
