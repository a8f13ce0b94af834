#include "cmd/zorvfs/root_warning.h"

#include "cmd/zorvfs/zorvfs.h"
#include "internal/url.h"

namespace zorv {

std::optional<std::string> RootWarning(std::string_view root) {
  const std::string prefix = "warning: JIRA_ROOT ";
  if (root.empty())
    return prefix + "is not set: listing " + std::string(kSprintDir) +
           " will fail with unsupported protocol scheme \"\"";
  // Quoted like an issue key, so that control bytes cannot break the line.
  std::string shown = QuoteKey(MaskPassword(root));
  auto scheme = SchemeOf(root);
  if (!scheme)
    return prefix + shown + " has no http or https scheme: listing " + std::string(kSprintDir) +
           " will fail with " + scheme.error().text;
  if (*scheme != "http" && *scheme != "https")
    return prefix + shown + " has no http or https scheme: listing " + std::string(kSprintDir) +
           " will fail with unsupported protocol scheme " + QuoteKey(*scheme);
  if (root.back() != '/')
    return prefix + shown + " does not end with \"/\": listing " + std::string(kSprintDir) + " will request " +
           QuoteKey(MaskPassword(std::string(root) + "rest/api/2/search?..."));
  return std::nullopt;
}

}  // namespace zorv
