#include "internal/transfer.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include "internal/transfer_reason.h"
#include "internal/url.h"
#include "thread_name.h"
#include "util.h"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kUserAgent[] = "zorvfs/0.1";

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

// One exchange. The caller's thread sets cancel (after cancelReason) and
// reads the outcome once done is set; every other member is the transfer
// thread's.
struct TransferThread::Job : std::enable_shared_from_this<Job> {
  Exchange request;
  ExchangeResult result;
  // Set when no complete response head arrived, or the answer was refused:
  // why.
  std::optional<std::string> failure;
  EasyHandle easy;
  Slist headerList;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool headEnded = false;
  size_t headBytes = 0;
  size_t cookiesSet = 0;                    // Set-Cookie lines in the answer
  const char* headRefusal = nullptr;        // why the head ended the transfer
  std::optional<Inflater::Wrapper> coding;  // the body's Content-Encoding, where one we read
  // Takes the body, chosen when the head ended; paused while it is full,
  // until it wakes the thread through waker.
  std::shared_ptr<BodyConsumer> consumer;
  std::shared_ptr<TransferWaker> waker;
  bool paused = false;
  Clock::time_point lastData;  // when body bytes last arrived
  // The socket of the connection made for this exchange, and when its TCP
  // connect was seen complete; a reused connection has neither.
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::optional<Clock::time_point> tcpConnected;
  std::atomic<bool> cancel{false};
  std::string cancelReason;  // written before cancel is set
  bool done = false;         // guarded by mutex_

  // Hands the next raw bytes to the consumer, or pauses the transfer while
  // the consumer has no room: libcurl keeps them and offers them again.
  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    size_t n = size * count;
    job->lastData = Clock::now();
    BodyConsumer* consumer = job->consumer.get();
    auto stops = [consumer] { return consumer->Refusal() || consumer->Broken(); };
    if (!consumer || stops()) return 0;
    if (consumer->Full()) {
      job->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    consumer->Write(std::string_view(data, n));
    return stops() ? 0 : n;
  }

  // Ends the transfer from a callback: libcurl then reports a write error.
  size_t Refuse(const char* why) {
    headRefusal = why;
    return 0;
  }

  static int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Job*>(user)->socket = fd;
    return CURL_SOCKOPT_OK;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    job->headBytes += size * count;
    // A head larger than this is no Jira's: the exchange ends here, below
    // libcurl's own limit of 300 KB, whose message names no cause.
    if (job->headBytes > kLimits.head) return job->Refuse(kHeadTooLarge);
    std::string_view line = TrimLine(std::string_view(data, size * count));
    ExchangeResult& r = job->result;
    if (line.starts_with("HTTP/")) {
      // A new head: after a 1xx answer, the final one replaces it.
      r.headers.clear();
      job->coding.reset();
      job->headEnded = false;
      size_t blank = line.find(' ');
      r.status = blank == std::string_view::npos ? "" : std::string(TrimBlanks(line.substr(blank + 1)));
      r.statusCode = std::strtol(r.status.c_str(), nullptr, 10);
    } else if (line.empty()) {
      job->headEnded = true;
      if (r.statusCode >= 200 && !job->Choose()) return 0;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = TrimBlanks(line.substr(0, colon));
      std::string_view value = TrimBlanks(line.substr(colon + 1));
      if (EqualFold(name, "set-cookie")) ++job->cookiesSet;
      if (EqualFold(name, "content-encoding")) {
        std::string coding = AsciiLower(value);
        if (coding == "gzip" || coding == "x-gzip") job->coding = Inflater::Wrapper::kGzip;
        if (coding == "deflate") job->coding = Inflater::Wrapper::kDeflate;
      }
      r.headers.emplace_back(std::string(name), std::string(value));
    }
    return size * count;
  }

  // Chooses the body's consumer as the final head ends; false where it
  // refuses the body at once.
  bool Choose() {
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    bool success = result.statusCode >= 200 && result.statusCode <= 299;
    if (success && request.consumer) {
      consumer = request.consumer;
    } else {
      consumer = result.kept = std::make_shared<WholeBody>(request.endsAtValue);
    }
    consumer->Begin(BodyHead{.statusCode = result.statusCode, .coding = coding, .length = length, .waker = waker});
    return !consumer->Refusal();
  }
};

TlsRoots TlsRoots::FromEnvironment() { return {EnvOrEmpty("SSL_CERT_FILE"), EnvOrEmpty("SSL_CERT_DIR")}; }

Result<std::unique_ptr<TransferThread>> TransferThread::Create(ShareHandle jar, TlsRoots roots) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return Fail("curl_multi_init failed");
  // libcurl has no limit per host on idle connections; the cache as a whole
  // is the same for the one Jira host this client talks to. It keeps what a
  // Cloud listing has in flight at once (its ten bulk fetches, and a search
  // beside them), so that the next listing opens no connection anew.
  if (CURLMcode rc = curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 11L); rc != CURLM_OK) {
    return Fail(std::string("CURLMOPT_MAXCONNECTS: ") + curl_multi_strerror(rc));
  }
  return std::unique_ptr<TransferThread>(new TransferThread(std::move(jar), std::move(roots), std::move(multi)));
}

void TransferWaker::Wake() {
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

void TransferWaker::Forget() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

TransferThread::TransferThread(ShareHandle jar, TlsRoots roots, MultiHandle multi)
    : jar_(std::move(jar)),
      roots_(std::move(roots)),
      multi_(std::move(multi)),
      waker_(std::make_shared<TransferWaker>(multi_.get())) {
  thread_ = std::thread([this] { Loop(); });
}

void TransferThread::FailAll(const std::string& reason) {
  std::vector<std::shared_ptr<Job>> all = active_;
  for (auto& job : all) Cancel(job, reason);
}

TransferThread::~TransferThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  aborting_ = true;
  curl_multi_wakeup(multi_.get());
  thread_.join();
  waker_->Forget();
}

void TransferThread::AbortAll() {
  aborting_ = true;
  curl_multi_wakeup(multi_.get());
}

Result<ExchangeResult> TransferThread::Run(Exchange exchange, const AbortCheck& abort) {
  auto job = std::make_shared<Job>();
  job->request = std::move(exchange);
  std::unique_lock lock(mutex_);
  if (aborting_ || stopping_) return Fail("the file system is shutting down");
  incoming_.push_back(job);
  curl_multi_wakeup(multi_.get());
  bool asked = false;
  while (!done_.wait_for(lock, std::chrono::milliseconds(20), [&] { return job->done; })) {
    if (asked) continue;
    bool shuttingDown = aborting_;
    lock.unlock();
    bool giveUp = shuttingDown || (abort && abort());
    lock.lock();
    if (!giveUp || job->done) continue;
    job->cancelReason = shuttingDown ? "the file system is shutting down" : "request interrupted";
    job->cancel = true;
    asked = true;
    curl_multi_wakeup(multi_.get());
  }
  if (job->failure) return Fail(std::move(*job->failure));
  return std::move(job->result);
}

void TransferThread::Loop() {
  NameThisThread(kTransferThreadName);
  for (;;) {
    std::deque<std::shared_ptr<Job>> fresh;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(incoming_);
      if (stopping_ && fresh.empty() && active_.empty()) return;
    }
    for (auto& job : fresh) {
      if (aborting_) {
        job->failure = "the file system is shutting down";
        Complete(job);
      } else {
        Start(job);
      }
    }
    std::vector<std::shared_ptr<Job>> giveUp;
    for (auto& job : active_) {
      if (aborting_ || job->cancel) giveUp.push_back(job);
    }
    for (auto& job : giveUp) {
      Cancel(job, job->cancel ? job->cancelReason : "the file system is shutting down");
    }
    int running = 0;
    if (CURLMcode rc = curl_multi_perform(multi_.get(), &running); rc != CURLM_OK) {
      FailAll(curl_multi_strerror(rc));
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Job* done = nullptr;
      if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &done) == CURLE_OK && done) {
        Finish(done->shared_from_this(), msg->data.result);
      }
    }
    CheckHandshakes();
    CheckEndedValues();
    CheckConsumers();
    if (CURLMcode rc = curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr); rc != CURLM_OK) {
      FailAll(curl_multi_strerror(rc));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

void TransferThread::Start(const std::shared_ptr<Job>& job) {
  job->easy.reset(curl_easy_init());
  job->waker = waker_;
  CURL* h = job->easy.get();
  Result<void> ok;
  auto set = [&](Result<void> r) {
    if (ok && !r) ok = std::move(r);
  };
  const Exchange& ex = job->request;
  if (!h) {
    job->failure = "out of memory";
    Complete(job);
    return;
  }
  try {
    bool typed = false;
    for (const std::string& line : ex.headers) {
      Append(job->headerList, line);
      typed = typed || (line.size() >= 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0);
    }
    // A body without a type of ours goes without libcurl's form type.
    if (!typed) Append(job->headerList, "Content-Type:");
    // No "Accept" nor "Expect" of libcurl's own, and the encoding last.
    Append(job->headerList, "Accept:");
    Append(job->headerList, "Expect:");
    Append(job->headerList, "Accept-Encoding: gzip");
  } catch (const std::bad_alloc&) {
    job->failure = "out of memory";
    Complete(job);
    return;
  }
  set(ZORV_SETOPT(h, CURLOPT_URL, ex.url.c_str()));
  // The path goes out as written: no removal of "." and ".." segments.
  set(ZORV_SETOPT(h, CURLOPT_PATH_AS_IS, 1L));
  set(ZORV_SETOPT(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(ZORV_SETOPT(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(ZORV_SETOPT(h, CURLOPT_NOSIGNAL, 1L));
  set(ZORV_SETOPT(h, CURLOPT_ERRORBUFFER, job->errbuf));
  set(ZORV_SETOPT(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(ZORV_SETOPT(h, CURLOPT_SHARE, jar_.get()));
  set(ZORV_SETOPT(h, CURLOPT_COOKIEFILE, ""));
  set(ZORV_SETOPT(h, CURLOPT_USERAGENT, kUserAgent));
  // Compressed answers are inflated here, as they arrive (inflate.h); the
  // Accept-Encoding line of our own list asks for gzip.
  set(ZORV_SETOPT(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  set(ZORV_SETOPT(h, CURLOPT_HTTPHEADER, job->headerList.get()));
  if (!ex.referer.empty()) set(ZORV_SETOPT(h, CURLOPT_REFERER, ex.referer.c_str()));
  // Our own proxy rules decide; libcurl must not read the environment.
  set(ZORV_SETOPT(h, CURLOPT_PROXY, ex.proxy.c_str()));
  set(ZORV_SETOPT(h, CURLOPT_NOPROXY, ""));
  set(ZORV_SETOPT(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // Connecting, name lookup and TLS included, is bounded by libcurl; the
  // TLS handshake alone gets its own limit in CheckHandshakes.
  set(ZORV_SETOPT(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L));
  set(ZORV_SETOPT(h, CURLOPT_TCP_KEEPALIVE, 1L));
  // Answers run to megabytes: read them in pieces larger than libcurl's
  // 16 KB. 128 KB took no more CPU per listing than 512 KB, and the buffer
  // stays resident while a listing runs.
  set(ZORV_SETOPT(h, CURLOPT_BUFFERSIZE, static_cast<long>(kLimits.piece)));
  set(ZORV_SETOPT(h, CURLOPT_TCP_KEEPIDLE, 30L));
  set(ZORV_SETOPT(h, CURLOPT_TCP_KEEPINTVL, 30L));
  set(ZORV_SETOPT(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(ZORV_SETOPT(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(ZORV_SETOPT(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  set(ZORV_SETOPT(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  if (!roots_.file.empty() || !roots_.dir.empty()) {
    const char* file = roots_.file.empty() ? nullptr : roots_.file.c_str();
    const char* dir = roots_.dir.empty() ? nullptr : roots_.dir.c_str();
    set(ZORV_SETOPT(h, CURLOPT_CAINFO, file));
    set(ZORV_SETOPT(h, CURLOPT_CAPATH, dir));
    set(ZORV_SETOPT(h, CURLOPT_PROXY_CAINFO, file));
    set(ZORV_SETOPT(h, CURLOPT_PROXY_CAPATH, dir));
  }
  if (ex.method == "GET") {
    set(ZORV_SETOPT(h, CURLOPT_HTTPGET, 1L));
  } else {
    const std::string* body = ex.body ? &*ex.body : nullptr;
    set(ZORV_SETOPT(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0)));
    set(ZORV_SETOPT(h, CURLOPT_POSTFIELDS, body ? body->data() : ""));
    if (ex.method != "POST") set(ZORV_SETOPT(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str()));
  }
  set(ZORV_SETOPT(h, CURLOPT_PRIVATE, static_cast<void*>(job.get())));
  set(ZORV_SETOPT(h, CURLOPT_WRITEFUNCTION, &Job::OnBody));
  set(ZORV_SETOPT(h, CURLOPT_WRITEDATA, job.get()));
  set(ZORV_SETOPT(h, CURLOPT_HEADERFUNCTION, &Job::OnHeader));
  set(ZORV_SETOPT(h, CURLOPT_HEADERDATA, job.get()));
  set(ZORV_SETOPT(h, CURLOPT_SOCKOPTFUNCTION, &Job::OnSocket));
  set(ZORV_SETOPT(h, CURLOPT_SOCKOPTDATA, job.get()));
  if (!ok) {
    job->failure = ok.error().Text;
    Complete(job);
    return;
  }
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), h); rc != CURLM_OK) {
    job->failure = curl_multi_strerror(rc);
    Complete(job);
    return;
  }
  active_.push_back(job);
}

void TransferThread::Finish(std::shared_ptr<Job> job, CURLcode code) {
  ExchangeResult& r = job->result;
  bool answered = job->headEnded && r.statusCode >= 200;
  if (answered) {
    char* location = nullptr;
    if (curl_easy_getinfo(job->easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      r.redirectUrl = location;
    }
  }
  const char* refused = job->headRefusal;
  if (!refused && job->consumer) refused = job->consumer->Refusal();
  if (code != CURLE_OK && refused) {
    job->failure = refused;
  } else if (code != CURLE_OK) {
    CURL* easy = job->easy.get();
    TransferFacts facts{
        .code = code, .proxy = job->request.proxy, .errorBuffer = job->errbuf, .answered = answered};
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.osErrno);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &facts.connectCode);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &facts.verifyResult);
    if (facts.verifyResult == 0) curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &facts.verifyResult);
    curl_off_t sent = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    facts.requestSent = sent > 0;
    if (auto target = ParseTarget(job->request.url)) facts.host = target->host;
    (answered ? r.bodyFailure : job->failure) = TransferReason(facts);
  }
  Complete(job);
}

void TransferThread::Cancel(std::shared_ptr<Job> job, std::string reason) {
  job->failure = std::move(reason);
  Complete(job);
}

void TransferThread::Complete(std::shared_ptr<Job> job) {
  if (job->easy) {
    curl_multi_remove_handle(multi_.get(), job->easy.get());
    if (job->cookiesSet > 0) BoundJar(job->easy.get());
    job->easy.reset();
  }
  std::erase(active_, job);
  {
    std::lock_guard lock(mutex_);
    job->done = true;
  }
  done_.notify_all();
}

void TransferThread::BoundJar(CURL* easy) {
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
  std::vector<std::string> lines;
  for (curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
  curl_slist_free_all(list);
  auto keep = cookieBound_.Keep(lines);
  if (!keep) return;
  // libcurl drops no single cookie: empty the jar and put back the keepers.
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  for (const std::string& line : *keep) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
}

void TransferThread::CheckEndedValues() {
  // Only the first value of a body is read. A server that sends it whole
  // and then holds the connection (a Content-Length too long, a chunked
  // stream left open) is not waited for: once no byte has come for a moment
  // and the body's consumer finds a whole first value in what came, the
  // answer is taken as it is and the connection closed. A well-behaved
  // server's answer has ended by then, and its connection stays for reuse.
  constexpr auto kQuiet = std::chrono::milliseconds(50);
  auto now = Clock::now();
  std::vector<std::shared_ptr<Job>> ended;
  for (auto& job : active_) {
    if (job->consumer && now - job->lastData >= kQuiet && job->consumer->Ended()) ended.push_back(job);
  }
  for (auto& job : ended) Finish(job, CURLE_OK);
}

void TransferThread::CheckConsumers() {
  std::vector<std::pair<std::shared_ptr<Job>, std::string>> refused;
  std::vector<std::shared_ptr<Job>> broken;
  for (auto& job : active_) {
    if (!job->consumer) continue;
    BodyConsumer& consumer = *job->consumer;
    if (const char* why = consumer.Refusal()) {
      refused.emplace_back(job, why);
    } else if (consumer.Broken()) {
      broken.push_back(job);
    } else if (job->paused && !consumer.Full()) {
      // libcurl may hand over what it kept right here, and pause again.
      job->paused = false;
      if (CURLcode rc = curl_easy_pause(job->easy.get(), CURLPAUSE_CONT); rc != CURLE_OK) {
        refused.emplace_back(job, curl_easy_strerror(rc));
      }
    }
  }
  for (auto& [job, why] : refused) Cancel(job, why);
  for (auto& job : broken) Finish(job, CURLE_WRITE_ERROR);
}

void TransferThread::CheckHandshakes() {
  constexpr auto kHandshakeLimit = std::chrono::seconds(10);
  auto now = Clock::now();
  std::vector<std::shared_ptr<Job>> late;
  for (auto& job : active_) {
    // libcurl reports no connect time while the handshake runs, so the end
    // of the TCP connect is seen on the socket itself: writable, no error.
    if (!job->request.url.starts_with("https:") || job->socket == CURL_SOCKET_BAD) continue;
    curl_off_t secured = 0;
    curl_easy_getinfo(job->easy.get(), CURLINFO_APPCONNECT_TIME_T, &secured);
    if (secured > 0) continue;
    if (!job->tcpConnected) {
      pollfd p{job->socket, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) &&
          getsockopt(job->socket, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
        job->tcpConnected = now;
      }
      continue;
    }
    if (now - *job->tcpConnected > kHandshakeLimit) late.push_back(job);
  }
  for (auto& job : late) Cancel(job, "TLS handshake timeout");
}

}  // namespace zorv
