#include <gtest/gtest.h>

#include <cstdlib>

#include "jiraclient.h"

int main(int argc, char** argv) {
  // The clients made in these tests must not pick up the settings of
  // whoever runs them; each test sets what it needs.
  for (const char* name : {"JIRA_ROOT", "JIRA_USER", "JIRA_PASSWORD", "JIRA_TOKEN", "JIRA_PROJECT", "HTTPS_PROXY",
                           "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy",
                           "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    unsetenv(name);
  }
  zorv::CurlGlobal curl;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
