// Jira Cloud's side of the search, for the fake Jira: the v2 search is gone
// (410 with Cloud's body) and the enhanced search pages through the issues
// with opaque tokens, at most pageCap a page, honouring maxResults below it.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/answers.h"
#include "tests/integration/fake_jira.h"

namespace zorv::testing {

class CloudJira {
 public:
  static constexpr const char* kGoneBody =
      R"({"errorMessages":["The requested API has been removed. Please migrate to the /rest/api/3/search/jql API. )"
      R"(A full migration guideline is available at https://developer.atlassian.com/changelog/#CHANGE-2046"],)"
      R"("errors":{}})";

  // Issues keyed PREFIX-1 .. PREFIX-count, description "d<i>".
  void SetIssues(size_t count, const std::string& prefix = "C") {
    std::lock_guard lock(mutex_);
    issues_.clear();
    for (size_t i = 1; i <= count; ++i)
      issues_.push_back(IssueJson(prefix + "-" + std::to_string(i), "d" + std::to_string(i)));
  }
  // The page starting at this offset fails with 500 (nothing: none fails).
  void FailPageAt(std::optional<size_t> offset) { Set(failAt_, offset); }
  // Every page hands out the same token.
  void RepeatTokens(bool repeat) { Set(repeat_, repeat); }
  // Pages after the first wait this long before answering.
  void DelayLaterPages(std::chrono::milliseconds delay) { Set(laterDelay_, delay); }
  // Every page brings no issue, yet says it is not the last.
  void EmptyPages(bool empty) { Set(empty_, empty); }
  // At most this many issues a page.
  void SetPageCap(size_t cap) { Set(pageCap_, cap); }
  // How the page that holds the last issue ends: as Cloud does (isLast true,
  // no token), or with one of the signs of the end alone.
  enum class LastPage { kCloud, kTokenStillThere, kNoTokenNotLast, kEmptyTokenNotLast };
  void EndPagesWith(LastPage last) { Set(lastPage_, last); }

  Reply operator()(const HttpRequest& req) {
    std::lock_guard lock(mutex_);
    std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/rest/api/2/search") return Refusal(410, "Gone", kGoneBody);
    if (path != "/rest/api/2/search/jql") return Refusal(404, "Not Found", R"({"errorMessages":["no such resource"]})");
    size_t offset = 0;
    if (auto token = req.Query("nextPageToken")) {
      auto known = tokens_.find(*token);
      if (known == tokens_.end()) {
        return Refusal(400, "Bad Request",
                       R"({"errorMessages":["The provided next page token is invalid or expired."]})");
      }
      offset = known->second;
    }
    Reply reply;
    if (failAt_ == offset) {
      reply = Refusal(500, "Internal Server Error", R"({"errorMessages":["Internal server error"],"errors":{}})");
    } else {
      size_t asked = std::stoul(req.Query("maxResults").value_or("50"));
      size_t end = empty_ ? offset : std::min(issues_.size(), offset + std::min(asked, pageCap_));
      std::string body = R"({"issues":[)";
      for (size_t i = offset; i < end; ++i) body += (i > offset ? "," : "") + issues_[i];
      body += "]";
      bool last = !empty_ && end >= issues_.size();
      if (!last || lastPage_ == LastPage::kTokenStillThere) {
        // Opaque, and with bytes that need escaping in a query.
        std::string token = repeat_ ? "Eg8KDQ/repeat+==" : "Eg8KDQ/" + std::to_string(end * 7919) + "+==";
        tokens_[token] = end;
        body += R"(,"nextPageToken":")" + token + "\"";
      } else if (lastPage_ == LastPage::kEmptyTokenNotLast) {
        body += R"(,"nextPageToken":"")";
      }
      bool saysLast = last && lastPage_ != LastPage::kNoTokenNotLast && lastPage_ != LastPage::kEmptyTokenNotLast;
      body += std::string(R"(,"isLast":)") + (saysLast ? "true" : "false") + "}";
      reply = Json(body);
    }
    if (offset > 0) reply.delay = laterDelay_;
    return reply;
  }

 private:
  template <typename T, typename V>
  void Set(T& field, V value) {
    std::lock_guard lock(mutex_);
    field = value;
  }

  std::mutex mutex_;
  size_t pageCap_ = 100;
  LastPage lastPage_ = LastPage::kCloud;
  std::vector<std::string> issues_;
  std::map<std::string, size_t> tokens_;
  std::optional<size_t> failAt_;
  bool repeat_ = false;
  bool empty_ = false;
  std::chrono::milliseconds laterDelay_{0};
};

}  // namespace zorv::testing
