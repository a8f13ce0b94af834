// A jiraClient of its own for each test, against the given root.
#pragma once

#include <memory>
#include <string>

#include "internal/transfer.h"
#include "jiraclient.h"

namespace zorv::testing {

inline std::unique_ptr<jiraClient> MakeClient(std::string root, ProxyEnv proxies = {}, TlsRoots roots = {}) {
  ShareHandle j(curl_share_init());
  curl_share_setopt(j.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return std::make_unique<jiraClient>(std::move(root), std::make_unique<TransferThread>(std::move(j), roots),
                                      std::move(proxies));
}

}  // namespace zorv::testing
