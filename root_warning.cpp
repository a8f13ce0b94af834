#include "root_warning.h"

#include "internal/url.h"
#include "util.h"
#include "zorv.h"

namespace zorv {
namespace {

// What the search's URL looks like in the lines below.
constexpr std::string_view kSearchPath = "rest/api/2/search?...";

}  // namespace

namespace {

std::optional<std::string> UnmaskedWarning(std::string_view root, std::string_view folder) {
  const std::string listing = ": listing " + std::string(folder) + " will ";
  if (root.empty()) return "warning: JIRA_ROOT is not set" + listing + "fail with unsupported protocol scheme \"\"";
  // The forecast is what sending the search would answer: the same checks.
  const std::string search = std::string(root) + std::string(kSearchPath);
  const std::string request = "rest/" + std::string(kSearchRequest);
  std::optional<std::string> failure;
  if (auto target = RequestTarget(std::string(root) + request); !target) {
    const Error& e = target.error();
    failure = e.IsParse() ? "parse " + MaskUnparsable(search) + ": " + e.Text : e.Text;
    if (SlashWouldMend(root, request)) *failure += kNoTrailingSlash;
  }
  // Quoted like an issue key, so that control bytes cannot break the line.
  const std::string shown = "warning: JIRA_ROOT " + Quote(MaskUnparsable(root));
  auto scheme = SchemeOf(root);
  std::string fault;
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    fault = " has no http or https scheme";
  } else if (root.back() != '/') {
    fault = " does not end with \"/\"";
  } else if (failure) {
    fault = " does not parse as a URL";
  } else {
    return std::nullopt;
  }
  if (failure) return EscapeControls(shown + fault + listing + "fail with " + *failure);
  return shown + fault + listing + "request " + Quote(MaskPassword(search));
}

}  // namespace

std::optional<std::string> RootWarning(std::string_view root, std::string_view folder) {
  // A root may hold the password or the token elsewhere than as its user
  // information (in its query, say): the line shows neither.
  auto warning = UnmaskedWarning(root, folder);
  if (warning) *warning = MaskSecrets(std::move(*warning));
  return warning;
}

}  // namespace zorv
