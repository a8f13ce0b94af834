/*
 * Writes the project into a quoted JQL string character by character, so a'b becomes 'a\'b'; an
 * empty project or one with control characters returns before that.
 */
#include "cmd/zorvfs/sprint_query.h"

#include "cmd/zorvfs/zorvfs.h"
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

}  // namespace zorv
