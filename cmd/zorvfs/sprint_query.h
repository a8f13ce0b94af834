// The JQL query of the sprint listing, for the project JIRA_PROJECT names.
#pragma once

#include <string>
#include <string_view>

#include "jiraclient.h"

namespace zorv {

// The open sprints of project DO: the query when no project is named.
inline constexpr std::string_view kSprintQuery = "sprint in openSprints() and project = 'DO'";

// kSprintQuery for an empty project, else the same query for project, its
// key written as a JQL string ("'" and "\" escaped with a backslash) so that
// no value can change what the query means. A project holding a control
// character (a newline, say) is refused.
Result<std::string> SprintQuery(std::string_view project);

}  // namespace zorv
