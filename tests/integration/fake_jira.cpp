/*
 * Runs a small HTTP/1.1 server on loopback sockets, which answers through a handler and can
 * misbehave on request. One thread accepts, and each connection gets a thread in Serve, which
 * parses a request, records it, calls the handler and writes the reply with the delays, cuts or
 * resets it asks for. mutex_ guards the handler, the request log, the open sockets and the thread
 * list, but handlers run outside it and may overlap. Shutdown relies on stopping_ being set before
 * the sockets are shut down and the threads joined.
 */
#include "tests/integration/fake_jira.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

namespace zorv::testing {
namespace {

// send may take only part of the data, so what went out is dropped and the rest sent again.
// MSG_NOSIGNAL makes a client that hung up a false here instead of a SIGPIPE that kills the test.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A listening socket on 127.0.0.1 at a port that no fake server of this
// process had before. The client remembers servers by their root for as
// long as the process runs (which answer the enhanced search, which refuse
// the bulk fetch), and the kernel hands a port that a closed server had to
// the next that asks: that server would meet what an earlier test taught.
int ListenOnAFreshPort(int& port) {
  static std::mutex mutex;
  static std::set<uint16_t> used;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("fake server cannot listen");
    }
    std::lock_guard lock(mutex);
    // insert fails for a port had before; that socket is closed and another port asked for, up to
    // 100 times.
    if (used.insert(ntohs(addr.sin_port)).second) {
      port = ntohs(addr.sin_port);
      return fd;
    }
    close(fd);
  }
  throw std::runtime_error("fake server finds no port it had not had");
}

}  // namespace

// The first match wins, whatever its case. Sizes are compared first because a string_view need not
// end in a null.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (auto& h : headers) names.push_back(h.first);
  return names;
}

// Finds the first parameter of that name and decodes its value: + becomes a space and %2B a +, so
// a page token holding a + comes back intact only if the client escaped it. A name without = gives
// an empty string, a missing one nullopt, and an escape cut short at the end, such as %2, stays as
// it is.
std::optional<std::string> HttpRequest::Query(std::string_view name) const {
  size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    std::string value;
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        value += ' ';
      } else if (raw[i] == '%' && i + 2 < raw.size()) {
        value += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        value += raw[i];
      }
    }
    return value;
  }
  return std::nullopt;
}

Reply Json(std::string body) {
  Reply r;
  r.headers = {{"Content-Type", "application/json;charset=UTF-8"}};
  r.body = std::move(body);
  return r;
}

namespace detail {

// Returns a copy, so a reply being sent is not touched by a Set that comes meanwhile.
Reply ChangingReply::Current() const {
  std::lock_guard lock(mutex_);
  return reply_;
}

void ChangingReply::Set(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

}  // namespace detail

// The server accepts before the first reply is set, but no client can learn its port from this
// object until the constructor is done.
ChangingJira::ChangingJira(Reply first) : FakeJira([this](const HttpRequest&) { return Current(); }) {
  Set(std::move(first));
}

void ChangingJira::Serve(std::string body, std::chrono::milliseconds delay) {
  Reply r = Json(std::move(body));
  r.delay = delay;
  Set(std::move(r));
}

Reply Refusal(int status, std::string reason, std::string body) {
  Reply r = Json(std::move(body));
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

FakeJira::FakeJira(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ListenOnAFreshPort(port_);
  acceptor_ = std::thread([this] { Accept(); });
}

// stopping_ comes first, since Accept returns from a failed accept4 only when it is set. Shutting
// the listening socket down wakes that call, and once the acceptor is joined no connection can be
// added to the lists emptied below.
FakeJira::~FakeJira() {
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  // Joined without the lock: each Serve takes mutex_ on its way out, so holding it here would
  // deadlock.
  for (auto& t : threads) t.join();
}

void FakeJira::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> FakeJira::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeJira::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Polls every 5 ms. A request counts once it is read, before its handler runs, so true does not
// mean that it was answered.
bool FakeJira::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (RequestCount() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// False means the server is stopping, and the caller should give the connection up; a long wait
// thus ends within about 5 ms.
bool FakeJira::Pause(std::chrono::milliseconds how_long) const {
  auto deadline = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

void FakeJira::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    size_t connection = ++connections_;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    // Listed before its thread starts, so that the destructor can wake its recv and Serve finds
    // the entry to erase.
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

// Serves one connection until the client closes it, the server stops or a reply calls for closing.
// Bytes read past one request stay in buffer for the next.
void FakeJira::Serve(int fd, size_t connection) {
  std::string buffer;
  char chunk[16384];
  auto fill = [&]() {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  for (bool open = true; open && !stopping_;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    HttpRequest req;
    req.connection = connection;
    // A view into buffer: all that is needed must be copied to req before the erase below.
    std::string_view head(buffer.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3 and 6,
    // giving the 2 characters from 4.
    size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, s1);
    req.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    req.version = requestLine.substr(s2 + 1);
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      pos = end + 2;
    }
    buffer.erase(0, headEnd + 4);
    size_t length = 0;
    if (auto cl = req.Header("Content-Length")) length = std::stoul(*cl);
    while (buffer.size() < length) {
      if (!fill()) break;
    }
    req.body = buffer.substr(0, length);
    buffer.erase(0, std::min(length, buffer.size()));

    Handler handler;
    {
      // The handler is copied under the lock and called outside it, so one that sleeps, as
      // CloudJira's bulk fetch does, holds up neither other connections nor RequestCount.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      handler = handler_;
    }
    Reply reply = handler(req);
    if (reply.delay.count() > 0 && !Pause(reply.delay)) break;
    if (reply.reset) {
      // Lingering for zero seconds makes the close at the end send a reset instead of an orderly
      // end.
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
    // The cut, the pause and the length below all count bytes after compression.
    std::string body = reply.gzip ? Gzip(reply.body) : reply.body;
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + (reply.reason.empty() ? "" : " " + reply.reason) + "\r\n";
    for (auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.gzip) out += "Content-Encoding: gzip\r\n";
    if (reply.chunked || !reply.endless.empty()) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // Chunk sizes are in hex, 26 bytes being "1a". An empty body is skipped, since a chunk of
      // size 0 would end the stream.
      if (!body.empty()) out += size + body + "\r\n";
      if (!SendAll(fd, out)) break;
      std::snprintf(size, sizeof size, "%zx\r\n", reply.endless.size());
      std::string piece = size + reply.endless + "\r\n";
      while (!reply.endless.empty() && !stopping_ && SendAll(fd, piece)) {
      }
      Pause(reply.holdOpen);
      break;
    }
    out += "Content-Length: " + std::to_string(reply.announcedLength.value_or(body.size())) + "\r\n\r\n";
    // Taken after the length is written, so the header still promises the whole body: 10 bytes
    // with cutAfter 4 announce 10, send 4 and close.
    bool cut = reply.cutAfter.has_value();
    if (cut) body.resize(std::min(*reply.cutAfter, body.size()));
    if (reply.pauseAt && *reply.pauseAt < body.size()) {
      out += body.substr(0, *reply.pauseAt);
      body.erase(0, *reply.pauseAt);
      if (!SendAll(fd, out) || !Pause(reply.pauseFor)) break;
      out.clear();
    }
    if (reply.perByte.count() == 0) {
      // One write for head and body: a second small write would wait for
      // the peer's delayed acknowledgement.
      out += body;
      body.clear();
    }
    if (!SendAll(fd, out)) break;
    if (reply.perByte.count() > 0) {
      for (char c : body) {
        if (!SendAll(fd, std::string_view(&c, 1)) || !Pause(reply.perByte)) {
          // The break leaves only the loop over bytes; open ends the connection.
          open = false;
          break;
        }
      }
    }
    if (reply.holdOpen.count() > 0) Pause(reply.holdOpen);
    // After a length that may not match the bytes sent, the client could not tell where another
    // reply begins, so the connection is closed.
    if (cut || reply.announcedLength) break;
  }
  {
    // Erased before the close: the kernel may reuse the number at once, and the destructor would
    // then shut down a stranger's descriptor.
    std::lock_guard lock(mutex_);
    std::erase(openFds_, fd);
  }
  close(fd);
}

}  // namespace zorv::testing
