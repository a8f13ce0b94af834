// Jira Cloud's side of the search, for the fake Jira: the v2 search is gone
// (410 with Cloud's body), the enhanced search pages through the issues
// with opaque tokens, at most pageCap a page (keysPageCap where only keys
// are asked for), honouring maxResults below it, and the bulk fetch gives
// up to 100 issues by key. The shapes are those of Cloud's REST reference,
// https://developer.atlassian.com/cloud/jira/platform/rest/v2/api-group-issue-search/
// (GET /rest/api/2/search/jql) and
// https://developer.atlassian.com/cloud/jira/platform/rest/v2/api-group-issues/
// (POST /rest/api/2/issue/bulkfetch).
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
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

  // Issues keyed PREFIX-1 .. PREFIX-count, description "d<i>", padded with
  // "x" up to padTo bytes.
  void SetIssues(size_t count, const std::string& prefix = "C", size_t padTo = 0) {
    std::lock_guard lock(mutex_);
    issues_.clear();
    keys_.clear();
    for (size_t i = 1; i <= count; ++i) {
      keys_.push_back(prefix + "-" + std::to_string(i));
      std::string description = "d" + std::to_string(i);
      if (description.size() < padTo) description.resize(padTo, 'x');
      issues_.push_back(IssueJson(keys_.back(), description));
    }
  }
  // Each bulk fetch is first refused with 429 and this Retry-After.
  void BusyBulkOnce(std::optional<std::string> retryAfter) { Set(busyBulk_, std::move(retryAfter)); }
  // The bulk fetch leaves these keys out: gone since the search, silently,
  // as Cloud leaves out what it cannot find, or in its issueErrors.
  void HideFromBulk(std::set<std::string> gone, std::set<std::string> failing = {}) {
    std::lock_guard lock(mutex_);
    gone_ = std::move(gone);
    failing_ = std::move(failing);
  }
  // How the bulk fetch answers instead: a status (404, say), or with a
  // body that is no list of issues (a status of 200).
  void RefuseBulk(std::optional<int> status, std::string body = R"({"errorMessages":["Not found"]})") {
    std::lock_guard lock(mutex_);
    bulkRefusal_ = status;
    bulkRefusalBody_ = std::move(body);
  }
  // Bulk fetches wait this long before they answer.
  void DelayBulk(std::chrono::milliseconds delay) { Set(delay_, delay); }
  // The most bulk fetches that were in flight at once, and how many came.
  size_t MostBulkAtOnce() {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }
  size_t BulkFetches() {
    std::lock_guard lock(mutex_);
    return bulkFetches_;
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
    std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/rest/api/2/issue/bulkfetch" && req.method == "POST") return Bulk(req);
    std::lock_guard lock(mutex_);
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
      bool keysOnly = req.Query("fields") == "key";
      size_t cap = keysOnly ? keysPageCap_ : pageCap_;
      size_t end = empty_ ? offset : std::min(issues_.size(), offset + std::min(asked, cap));
      std::string body = R"({"issues":[)";
      for (size_t i = offset; i < end; ++i) {
        body += (i > offset ? "," : "") +
                (keysOnly ? R"({"id":")" + std::to_string(10000 + i) + R"(","key":")" + keys_[i] + "\"}" : issues_[i]);
      }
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

  // POST /rest/api/2/issue/bulkfetch: {"issueIdsOrKeys":[...],"fields":[...]}
  // answered {"issues":[...],"issueErrors":[...]}, the issues in the order
  // the keys came.
  Reply Bulk(const HttpRequest& req) {
    {
      std::lock_guard lock(mutex_);
      ++bulkFetches_;
      mostAtOnce_ = std::max(mostAtOnce_, ++atOnce_);
    }
    // Requests sent at once overlap here, where they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex_);
    --atOnce_;
    Reply reply = Answer(req);
    reply.delay = delay_;
    return reply;
  }

  Reply Answer(const HttpRequest& req) {
    if (busyBulk_ && busyBodies_.insert(req.body).second) {
      Reply busy = Refusal(429, "Too Many Requests", R"({"errorMessages":["Rate limit exceeded."]})");
      busy.headers.push_back({"Retry-After", *busyBulk_});
      return busy;
    }
    if (bulkRefusal_) {
      return *bulkRefusal_ == 200 ? Json(bulkRefusalBody_) : Refusal(*bulkRefusal_, "Refused", bulkRefusalBody_);
    }
    std::vector<std::string> asked;
    std::string list = req.body.substr(0, req.body.find(']'));
    static const std::regex quoted(R"re("([^"]*)")re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
      if ((*it)[1] != "issueIdsOrKeys") asked.push_back((*it)[1]);
    }
    if (asked.size() > 100 || req.body.find(R"("fields":["summary","description","issuetype","project"])") ==
                                  std::string::npos) {
      return Refusal(400, "Bad Request", R"({"errorMessages":["at most 100 issues, and the fields"]})");
    }
    std::string issues, errors;
    for (const std::string& key : asked) {
      auto at = std::find(keys_.begin(), keys_.end(), key);
      if (at == keys_.end() || gone_.contains(key)) continue;
      if (failing_.contains(key)) {
        errors += (errors.empty() ? "" : ",") + std::string(R"({"id":")") + std::to_string(10000 + (at - keys_.begin())) +
                  R"(","errorMessage":"Retry later","status":503})";
        continue;
      }
      issues += (issues.empty() ? "" : ",") + issues_[at - keys_.begin()];
    }
    return Json(R"({"expand":"schema,names","issues":[)" + issues + R"(],"issueErrors":[)" + errors + "]}");
  }

 private:
  template <typename T, typename V>
  void Set(T& field, V value) {
    std::lock_guard lock(mutex_);
    field = value;
  }

  std::mutex mutex_;
  size_t pageCap_ = 100;
  size_t keysPageCap_ = 5000;
  std::vector<std::string> keys_;
  std::set<std::string> gone_, failing_;
  std::optional<int> bulkRefusal_;
  std::string bulkRefusalBody_;
  std::chrono::milliseconds delay_{0};
  std::optional<std::string> busyBulk_;
  std::set<std::string> busyBodies_;  // the bulk fetches refused once
  size_t atOnce_ = 0, mostAtOnce_ = 0, bulkFetches_ = 0;
  LastPage lastPage_ = LastPage::kCloud;
  std::vector<std::string> issues_;
  std::map<std::string, size_t> tokens_;
  std::optional<size_t> failAt_;
  bool repeat_ = false;
  bool empty_ = false;
  std::chrono::milliseconds laterDelay_{0};
};

}  // namespace zorv::testing
