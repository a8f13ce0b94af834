#include "cmd/zorvfs/sprint_query.h"

#include "cmd/zorvfs/zorvfs.h"
#include "internal/util.h"

namespace zorv {
namespace {

// C0 controls, DEL, and the C1 controls U+0080 to U+009F in UTF-8.
bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> SprintQuery(std::string_view project) {
  if (project.empty()) return std::string(kSprintQuery);
  if (HasControl(project)) {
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
