// A jiraClient of its own for each test, against the given root.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "internal/transfer.h"
#include "jiraclient.h"

namespace zorv::testing {

// The cookie jar and the transfer thread are made as the program makes them.
inline std::unique_ptr<jiraClient> MakeClient(std::string root, ProxyEnv proxies = {}, TlsRoots roots = {}) {
  auto transfers = TransferThread::Create(NewCookieJar().value(), std::move(roots)).value();
  return std::make_unique<jiraClient>(std::move(root), std::move(transfers), std::move(proxies));
}

// A stream that a search writes to in a test, and what it came to hold.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, file_)) text.append(buf, n);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace zorv::testing
