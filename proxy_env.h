// The proxy settings, as the environment gives them.
#pragma once

#include <string>

namespace zorv {

// The proxy settings of the environment, read once.
struct ProxyEnv {
  std::string http;     // HTTP_PROXY, else http_proxy
  std::string https;    // HTTPS_PROXY, else https_proxy
  std::string noProxy;  // NO_PROXY, else no_proxy
  static ProxyEnv FromEnvironment();
};

}  // namespace zorv
