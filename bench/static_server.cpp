// A static search server for the benchmarks: answers every GET with the
// same answer file, keeps connections alive, compresses with gzip when the
// request asks and --gzip is given, and counts connections and requests by
// User-Agent at GET /stats.
//
//   static_server ANSWER.json [--gzip]     prints its port, serves until killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/integration/gzip.h"

namespace {

// One detached thread per connection runs Serve, which cuts request heads off a receive buffer,
// counts each under statsMutex and replies with the stats JSON or a prepared payload. These two
// strings and the flag below are filled in main before the first thread starts and only read
// afterwards, so they need no lock.
std::string answer, answerGzip;
bool offerGzip = false;

struct Count {
  size_t connections = 0, requests = 0;
};
std::mutex statsMutex;
std::map<std::string, Count> byAgent;  // guarded by statsMutex

// Matches the name without regard to case, and only right after a line break, so the request line
// is never taken for a header. The last header has no line break after it, since the caller cuts
// the head before the blank line: find then gives npos, and substr clamps the huge length to the
// end of head.
std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && head[at + name.size()] == ':') {
      size_t start = head.find_first_not_of(' ', at + name.size() + 1);
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return {};
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has closed
// into an error return; otherwise SIGPIPE would end the whole server.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Serve(int fd) {
  std::string buffer, agent;
  bool counted = false;
  char chunk[16384];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string head = buffer.substr(0, end);
    // Bytes past the blank line stay in the buffer: they begin the next request, which is answered
    // without another recv if its head is already whole.
    buffer.erase(0, end + 4);
    std::string body, type = "application/json", encoding;
    {
      std::lock_guard lock(statsMutex);
      // A connection is counted at its first request, as its agent is unknown before; later
      // requests on it go under that same agent.
      if (!counted) {
        agent = HeaderValue(head, "User-Agent");
        byAgent[agent].connections++;
        counted = true;
      }
      byAgent[agent].requests++;
      if (head.starts_with("GET /stats")) {
        std::ostringstream json;
        json << "{";
        for (auto it = byAgent.begin(); it != byAgent.end(); ++it) {
          json << (it == byAgent.begin() ? "" : ",") << "\"" << it->first
               << "\":{\"connections\":" << it->second.connections << ",\"requests\":" << it->second.requests << "}";
        }
        json << "}";
        body = json.str();
      }
    }
    // Stats text holds at least its braces, so an empty body means the answer is to be sent.
    const std::string* payload = &body;
    if (body.empty()) {
      payload = &answer;
      if (offerGzip && HeaderValue(head, "Accept-Encoding").find("gzip") != std::string::npos) {
        payload = &answerGzip;
        encoding = "Content-Encoding: gzip\r\n";
      }
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + encoding +
                        "Content-Length: " + std::to_string(payload->size()) + "\r\n\r\n";
    if (!SendAll(fd, reply.data(), reply.size()) || !SendAll(fd, payload->data(), payload->size())) {
      close(fd);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ANSWER.json [--gzip]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  answer = text.str();
  offerGzip = argc > 2 && std::strcmp(argv[2], "--gzip") == 0;
  // Compressed once here, so that no request pays for it.
  if (offerGzip) answerGzip = zorv::testing::Gzip(answer);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the system picks a free one, and getsockname reads it back for
  // printing.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("static_server");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  // Stdout to a pipe is buffered in full, and this process does not exit by itself: unflushed, the
  // port would not reach a waiting script.
  std::fflush(stdout);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, fd).detach();
  }
}
