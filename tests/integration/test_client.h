// A jiraClient of its own for each test, against the given root.
#pragma once

#include <memory>
#include <string>

#include "internal/transfer.h"
#include "jiraclient.h"
#include "tests/common/captured.h"

namespace zorv::testing {

// The cookie jar and the transfer thread are made as the program makes them.
inline std::unique_ptr<jiraClient> MakeClient(std::string root, ProxyEnv proxies = {}, TlsRoots roots = {}) {
  auto transfers = TransferThread::Create(NewCookieJar().value(), std::move(roots)).value();
  return std::make_unique<jiraClient>(std::move(root), std::move(transfers), std::move(proxies));
}

}  // namespace zorv::testing
