// An HTTPS server for tests: a test CA and a certificate for "localhost"
// made with openssl, served by tls_server.py with the fake search answer.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/integration/mount_fixture.h"

namespace zorv::testing {

class TlsServer {
 public:
  TlsServer() = default;
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() {
    std::string pid = ReadFile(dir_ + "/pid");
    if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // Makes the certificates and starts the server; false when either failed.
  bool Start() {
    char pattern[] = "/tmp/zorvfs-tls-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir_ = pattern;
    std::string cmd =
        "cd " + dir_ +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA"
        " >/dev/null 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost"
        " >/dev/null 2>&1"
        " && printf 'subjectAltName=DNS:localhost\\n' > ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
        " -days 2 -extfile ext >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    std::string start = "python3 " TESTS_DIR "/integration/tls_server.py " + dir_ + " > " + dir_ +
                        "/port 2>/dev/null & echo $! > " + dir_ + "/pid";
    if (std::system(start.c_str()) != 0) return false;
    for (int i = 0; i < 500 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port_ = ReadFile(dir_ + "/port");
      while (!port_.empty() && port_.back() == '\n') port_.pop_back();
    }
    return !port_.empty();
  }

  const std::string& Dir() const { return dir_; }
  const std::string& Port() const { return port_; }
  std::string CaFile() const { return dir_ + "/ca.pem"; }

 private:
  std::string dir_, port_;
};

}  // namespace zorv::testing
