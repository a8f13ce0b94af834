// The environment of the mount helper (fusermount3). It is started by
// libfuse to mount and unmount and by the mount watch to unmount; it needs
// only PATH, and must never see JIRA_PASSWORD, JIRA_TOKEN or anything else
// of ours.
#pragma once

#include <string>
#include <vector>

namespace zorv {

// "PATH=..." alone: ours, or the system's default where we have none.
std::vector<std::string> HelperEnvironmentLines();

// While it lives, the process's environment is the helper's, so that
// libfuse's own starts of the helper get nothing else. Use only where no
// other thread reads the environment (around mounting and unmounting).
class HelperEnvironmentScope {
 public:
  HelperEnvironmentScope();
  ~HelperEnvironmentScope();
  HelperEnvironmentScope(const HelperEnvironmentScope&) = delete;
  HelperEnvironmentScope& operator=(const HelperEnvironmentScope&) = delete;

 private:
  std::vector<std::string> lines_;
  std::vector<char*> pointers_;
  char** saved_;
};

}  // namespace zorv
