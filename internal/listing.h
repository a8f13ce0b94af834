// One call of List: the requests it makes, their wait budget and the
// memory its records take. A listing's requests may run on threads of
// their own (AllAtOnce); each has a Listing of its own that shares its
// parent's budget and charge, and stops when the parent stops.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json_schema.h"
#include "internal/search_consumer.h"
#include "zorv.h"

namespace zorv {

class Listing {
 public:
  Listing(jiraClient& client, AbortCheck abort, SearchOutput output);

  jiraClient& Client() { return client_; }

  // Charges the records a listing keeps, until it ends, to the memory for
  // answers: those of all its answers together are held to what one answer
  // may hold. url names the answer in the failure.
  Result<void> Keep(const std::vector<IssueRef>& issues, std::string_view url);
  // The records' charge, for whoever keeps them after the listing.
  std::shared_ptr<const void> KeptCharge() const;

  // The reason to stop now, between two requests, or nothing.
  std::optional<std::string> Stopped() const;

  // A request of path (a GET, or a POST of payload), asked again where a
  // busy server names a wait that fits; consumer takes a successful
  // answer's body.
  Result<Response> Get(const std::string& path, const std::shared_ptr<SearchConsumer>& consumer);
  Result<Response> Post(const std::string& path, std::string payload, const std::shared_ptr<SearchConsumer>& consumer);

  // Decodes a successful answer as shape; any other fails with its status
  // and Jira's messages. op names the request in the texts ("Get").
  // Details go to the details stream, as for every failed search.
  Result<Search> Decode(Response response, SearchShape shape, SearchConsumer& consumer, std::string_view op = "Get");

  // Runs every job at once, each on a thread of its own with a listing that
  // shares this one's budget, while this thread waits and asks whether to
  // stop: then every job's requests end at once. The results in order.
  std::vector<Result<Search>> AllAtOnce(const std::vector<std::function<Result<Search>(Listing&)>>& jobs);

  // Notices quote the server: one line, whatever it sent.
  void PrintNotice(std::string_view line) const;

 private:
  struct Shared;
  Listing(const Listing& parent, AbortCheck stop);
  Result<Response> Ask(std::string_view op, const std::string& path, const std::optional<std::string>& payload,
                       const std::shared_ptr<SearchConsumer>& consumer);
  // Waits, ending early on an interrupt or an unmount: answers why.
  std::optional<std::string> Sleep(std::chrono::seconds wait);
  // Each is one line in one write, so lines of concurrent searches do not mix.
  void PrintDetail(std::string_view text) const;

  jiraClient& client_;
  const AbortCheck abort_;
  const SearchOutput output_;
  std::shared_ptr<Shared> shared_;
};

// Servers, or searches on them, that the process remembers something of,
// by a name (a server's REST root, say). Kept in memory only; any thread.
class RememberedSet {
 public:
  bool Has(const std::string& name) const;
  void Add(const std::string& name);
  void Remove(const std::string& name);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> names_;  // guarded by mutex_
};

}  // namespace zorv
