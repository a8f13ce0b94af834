// The transfer thread: the one thread that runs HTTP exchanges.
//
// libcurl does not let concurrent threads share a connection cache or a
// cookie store, yet every request of the process should reuse connections
// and see the same cookies. So one thread owns a multi handle (connection
// cache, DNS cache) and the cookie jar's share handle, and drives every
// exchange; callers on libfuse's threads hand it an Exchange and wait.
//
// A caller that gives up (its abort check answers true, or AbortAll ran)
// asks the thread to remove its easy handle, and returns once it has. The
// wait polls the abort check on the caller's own thread, which is where
// libfuse can tell whether the kernel interrupted the request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error.h"
#include "internal/body_consumer.h"
#include "internal/body_room.h"
#include "internal/cookie_bound.h"
#include "internal/curl_raii.h"
#include "internal/limits.h"
#include "internal/transfer_reason.h"
#include "internal/whole_body.h"

namespace zorv {

// One request and its answer, no redirect followed.
struct Exchange {
  std::string method;
  std::string url;                   // absolute, without user information
  std::vector<std::string> headers;  // "Name: value", sent after libcurl's own
  std::optional<std::string> body;
  std::string referer;  // empty for none
  std::string proxy;    // empty to go direct
  // Takes a successful answer's body; any other body, and every body where
  // it is not set, a WholeBody keeps.
  std::shared_ptr<BodyConsumer> consumer;
  // The answers hold one JSON value: a body kept whole is taken as it is
  // once that value has come and the server goes quiet.
  bool endsAtValue = false;
};

// An answer whose head arrived whole; an exchange that got none fails.
struct ExchangeResult {
  long statusCode = 0;
  std::string status;  // "200 OK"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string redirectUrl;  // absolute Location of a redirect, when given
  // The WholeBody that took the body, where the exchange's consumer did not.
  std::shared_ptr<WholeBody> kept;
  // Why the transfer ended before the body did, where it did; its consumer
  // may know more.
  std::optional<std::string> bodyFailure;
};

// The certificate store settings, read once: SSL_CERT_FILE and SSL_CERT_DIR
// replace the system's roots where set.
struct TlsRoots {
  std::string file;
  std::string dir;
  static TlsRoots FromEnvironment();
};

class TransferThread {
 public:
  // Makes the multi handle and starts the thread. jar is the cookie store:
  // from now on only the transfer thread uses it. The destructor ends every
  // exchange in flight and joins the thread.
  static Result<std::unique_ptr<TransferThread>> Create(ShareHandle jar, TlsRoots roots);
  ~TransferThread();
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  // Runs one exchange; blocks until it ends or the caller gives up.
  Result<ExchangeResult> Run(Exchange exchange, const AbortCheck& abort);

  // Makes every exchange in flight, and every later one, give up at once.
  void AbortAll();
  bool Aborting() const { return aborting_; }

 private:
  struct Job;
  TransferThread(ShareHandle jar, TlsRoots roots, MultiHandle multi);
  void Loop();
  // Fails every exchange in flight: the multi handle itself failed.
  void FailAll(const std::string& reason);
  void Start(const std::shared_ptr<Job>& job);
  void Finish(std::shared_ptr<Job> job, CURLcode code);
  void Cancel(std::shared_ptr<Job> job, std::string reason);
  // Takes its own reference: callers may hold one into active_.
  void Complete(std::shared_ptr<Job> job);
  void CheckHandshakes();
  void BoundJar(CURL* easy);
  void CheckEndedValues();
  // Resumes the paused transfers whose consumers have room again, and ends
  // those whose consumers want no more.
  void CheckConsumers();

  ShareHandle jar_;
  const TlsRoots roots_;
  MultiHandle multi_;
  const std::shared_ptr<TransferWaker> waker_;
  std::atomic<bool> aborting_{false};

  std::mutex mutex_;
  std::condition_variable done_;
  // Guarded by mutex_.
  std::deque<std::shared_ptr<Job>> incoming_;
  bool stopping_ = false;

  // Touched by the transfer thread only.
  std::vector<std::shared_ptr<Job>> active_;
  CookieBound cookieBound_;
  std::thread thread_;
};

}  // namespace zorv
