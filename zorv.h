// Issue records and the JQL issue search.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jiraclient.h"

namespace zorv {

struct IssueTypeFields {
  std::string_view Name;
};

struct ProjectFields {
  std::string_view ID;
  std::string_view Key;
};

struct IssueFields {
  IssueTypeFields IssueType;
  ProjectFields Project;
  std::string_view Summary;
  std::string_view Description;
};

// One issue as the search returns it. Records are never changed once decoded
// and are shared between threads by reference. A record made by MakeIssue
// holds its texts in its own block, which its fields view: an issue costs
// one allocation, and its texts live exactly as long as the record.
struct Issue {
  std::string_view Key;
  IssueFields Fields;
};

using IssueRef = std::shared_ptr<const Issue>;

// A record with copies of the texts that draft's fields view; those may go
// away once it returns.
IssueRef MakeIssue(const Issue& draft);
// About what a record made by MakeIssue takes in memory: its block, with the
// shared count and the allocator's header.
size_t RecordSize(const Issue& issue);

// The decoded search answer. A null element of "issues" is an empty reference.
// NextPageToken and IsLast are read from pages of the enhanced search only.
struct Search {
  std::vector<IssueRef> Issues;
  std::string NextPageToken;  // empty on the last page
  bool IsLast = false;
  // "total" of the v2 search: how many issues the server holds for the
  // query, where it is a whole number; -1 where absent or anything else.
  long Total = -1;
};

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

}  // namespace zorv
