#include "zorv.h"

#include <cstdio>

#include "internal/decode_thread.h"
#include "internal/json_decode.h"
#include "jiraclient.h"

namespace zorv {
namespace {

// Details of a failed search go to standard output, flushed at once, each
// in one write so that lines of concurrent searches do not mix.
void PrintDetail(std::string text) {
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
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
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::vector<IssueRef>> List(jiraClient& client, std::string_view jql, const AbortCheck& abort) {
  std::string path = "api/2/search?fields=*all&maxResults=1000";
  if (!jql.empty()) path += "&jql=" + QueryEscape(jql);
  auto answer = client.Get(path, abort);
  if (!answer) {
    if (answer.error().Last) PrintDetail(std::to_string(answer.error().Last->StatusCode));
    return Fail(answer.error().Text);
  }
  Response& response = *answer;
  // A refusal of the server is an error, not an empty sprint: Jira answers
  // 400 for bad JQL, 401 and 403 for credentials, 410 where the endpoint
  // was removed, all with a JSON body that holds no issues.
  if (response.StatusCode < 200 || response.StatusCode > 299) {
    PrintDetail(std::to_string(response.StatusCode));
    std::string text = "Get " + response.URL + ": " + response.Status;
    if (std::string details = JiraErrorText(std::move(response.Body)); !details.empty()) text += ": " + details;
    return Fail(std::move(text));
  }
  size_t consumed = 0;
  Result<Search> search = Fail("not decoded");
  RunOnDecodeThread([&] { search = DecodeSearch(response.Body, response.BodyError, consumed); });
  if (!search) {
    PrintDetail(response.Body.substr(consumed));
    return Fail(search.error().text);
  }
  return std::move(search->Issues);
}

Result<std::vector<IssueRef>> List(std::string_view jql, const AbortCheck& abort) {
  return List(httpClient(), jql, abort);
}

}  // namespace zorv
