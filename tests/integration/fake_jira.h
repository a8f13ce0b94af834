// A fake Jira server on 127.0.0.1: a plain socket server so that tests see
// the request exactly as it arrived (header order included) and can break
// the answer in ways a well-behaved server library would not.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/integration/gzip.h"

namespace zorv::testing {

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  size_t connection = 0;  // which accepted connection carried it
  // The value of the first header of that name (any case), or nothing.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> HeaderNames() const;
  // The value of query parameter name, decoded as a form value ("+" is a
  // blank, "%XX" a byte), or nothing when the target has no such parameter.
  std::optional<std::string> Query(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool gzip = false;                      // compress body, send Content-Encoding
  std::chrono::milliseconds delay{0};     // before answering
  std::optional<size_t> cutAfter;         // close after this many body bytes
  bool reset = false;                     // reset the connection instead of answering
  std::optional<size_t> announcedLength;  // Content-Length to send instead of the real one
  std::chrono::milliseconds perByte{0};   // send the body byte by byte with this pause
  bool chunked = false;                   // send the body as one chunk, with no last chunk
  std::chrono::milliseconds holdOpen{0};  // then keep the connection open this long, saying nothing
  std::string endless;                    // chunked, this text sent again and again until the peer leaves
  std::optional<size_t> pauseAt;          // send this many body bytes, wait pauseFor, then send the rest
  std::chrono::milliseconds pauseFor{0};
};

Reply Json(std::string body);
// A JSON answer of another status, such as Refusal(401, "Unauthorized", ...).
Reply Refusal(int status, std::string reason, std::string body);

using Handler = std::function<Reply(const HttpRequest&)>;

class FakeJira {
 public:
  explicit FakeJira(Handler handler);
  ~FakeJira();
  FakeJira(const FakeJira&) = delete;
  FakeJira& operator=(const FakeJira&) = delete;

  int Port() const { return port_; }
  std::string Root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<HttpRequest> Requests() const;
  size_t RequestCount() const;
  size_t Connections() const { return connections_; }
  // Waits (bounded) until at least n requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void SetHandler(Handler handler);

 private:
  void Accept();
  void Serve(int fd, size_t connection);
  bool Pause(std::chrono::milliseconds how_long) const;  // false when stopping

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  Handler handler_;                    // guarded by mutex_
  std::vector<HttpRequest> requests_;  // guarded by mutex_
  std::vector<int> openFds_;           // guarded by mutex_
  std::vector<std::thread> threads_;   // guarded by mutex_
  std::thread acceptor_;
};

namespace detail {
// The reply a ChangingJira gives; a base of its own, so that it exists
// before the server that reads it starts.
class ChangingReply {
 protected:
  Reply Current() const;
  void Set(Reply reply);

 private:
  mutable std::mutex mutex_;
  Reply reply_;
};
}  // namespace detail

// A fake Jira whose answer the test changes as it goes; every request is
// kept, as by any FakeJira.
class ChangingJira : private detail::ChangingReply, public FakeJira {
 public:
  explicit ChangingJira(Reply first);
  void Serve(Reply reply) { Set(std::move(reply)); }
  // A JSON body, answered after delay.
  void Serve(std::string body, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
};

}  // namespace zorv::testing
