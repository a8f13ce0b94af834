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
#include "internal/cookie_bound.h"
#include "internal/curl_raii.h"
#include "internal/limits.h"
#include "internal/transfer_reason.h"

namespace zorv {

// One request and its answer, no redirect followed.
struct Exchange {
  std::string method;
  std::string url;                   // absolute, without user information
  std::vector<std::string> headers;  // "Name: value", sent after libcurl's own
  std::optional<std::string> body;
  std::string referer;                     // empty for none
  std::string proxy;                       // empty to go direct
  std::shared_ptr<BodyConsumer> consumer;  // for a successful compressed answer's body
};

// A body's share of kLimits.bodies; given back when the last holder drops it.
class BodyCharge {
 public:
  BodyCharge() = default;
  ~BodyCharge();
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;
  // Grows the share to at least bytes; false when the process has no more.
  bool Cover(size_t bytes);

 private:
  size_t bytes_ = 0;
};

// An answer whose head arrived whole; an exchange that got none fails.
struct ExchangeResult {
  long statusCode = 0;
  std::string status;  // "200 OK"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string redirectUrl;             // absolute Location of a redirect, when given
  std::string body;                    // empty where the consumer took it
  std::shared_ptr<BodyCharge> charge;  // body's share of the memory for answers
  // Set when the body stopped short of what the head announced: why. For a
  // consumed body, why the transfer ended early; the consumer knows more.
  std::optional<std::string> bodyFailure;
  // A compressed body whose stream broke or did not end: its checksums were
  // not checked, so none of it may be used.
  bool bodyUnverified = false;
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
  // jar is the cookie store; from now on only the transfer thread uses it.
  // The thread starts here and is joined by the destructor.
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
