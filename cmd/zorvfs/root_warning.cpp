/*
 * Predicts, from the text of the root alone, how listings will go wrong, and returns one line
 * saying so, or nothing when no check objects. The root is masked before it is quoted, so a
 * password in it is not printed.
 */
#include "cmd/zorvfs/root_warning.h"

#include "cmd/zorvfs/zorvfs.h"
#include "internal/url.h"

namespace zorv {

std::optional<std::string> RootWarning(std::string_view root) {
  const std::string listing = ": listing " + std::string(kSprintDir) + " will ";
  if (root.empty()) return "warning: JIRA_ROOT is not set" + listing + "fail with unsupported protocol scheme \"\"";
  // Quoted like an issue key, so that control bytes cannot break the line.
  const std::string shown = "warning: JIRA_ROOT " + QuoteKey(MaskPassword(root));
  auto scheme = SchemeOf(root);
  if (!scheme) return shown + " has no http or https scheme" + listing + "fail with " + scheme.error().text;
  if (*scheme != "http" && *scheme != "https")
    return shown + " has no http or https scheme" + listing + "fail with unsupported protocol scheme " +
           QuoteKey(*scheme);
  // The request path is appended as is: a root ending in "/jira" would run on as
  // "/jirarest/api/2/search?...".
  if (root.back() != '/')
    return shown + " does not end with \"/\"" + listing + "request " +
           QuoteKey(MaskPassword(std::string(root) + "rest/api/2/search?..."));
  return std::nullopt;
}

}  // namespace zorv
