/*
 * Checks that a HelperEnvironmentScope cuts the process's environment down to PATH while it lives
 * and puts it back, line for line and in order, when it ends.
 */
#include "cmd/zorvfs/helper_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zorv {
namespace {

std::vector<std::string> Environment() {
  std::vector<std::string> lines;
  for (char** e = environ; *e; ++e) lines.emplace_back(*e);
  return lines;
}

TEST(HelperEnvironment, OnlyPathWhileTheHelperRuns) {
  setenv("JIRA_PASSWORD", "helper-secret", 1);
  setenv("JIRA_TOKEN", "helper-token", 1);
  // Copied into a string at once, since the setenv below may overwrite or free what getenv points
  // to.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", "/opt/x/bin:/usr/bin", 1);
  std::vector<std::string> before = Environment();
  {
    HelperEnvironmentScope helper;
    EXPECT_EQ(Environment(), std::vector<std::string>{"PATH=/opt/x/bin:/usr/bin"});
    EXPECT_EQ(std::getenv("JIRA_PASSWORD"), nullptr);
  }
  EXPECT_EQ(Environment(), before);
  EXPECT_STREQ(std::getenv("JIRA_PASSWORD"), "helper-secret");
  // Without a PATH, HelperEnvironmentLines falls back to a fixed one.
  unsetenv("PATH");
  EXPECT_EQ(HelperEnvironmentLines(), std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"});
  unsetenv("JIRA_PASSWORD");
  unsetenv("JIRA_TOKEN");
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace zorv
