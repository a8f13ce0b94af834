/*
 * Swaps the process's environment for a single PATH line while a scope object lives; environ then
 * points into strings the object itself owns, until the destructor puts the saved pointer back.
 */
#include "cmd/zorvfs/helper_env.h"

#include "util.h"

extern char** environ;

namespace zorv {

std::vector<std::string> HelperEnvironmentLines() {
  std::string path = EnvOrEmpty("PATH");
  return {"PATH=" + (path.empty() ? std::string("/usr/local/bin:/usr/bin:/bin") : path)};
}

HelperEnvironmentScope::HelperEnvironmentScope() : lines_(HelperEnvironmentLines()), saved_(environ) {
  for (std::string& line : lines_) pointers_.push_back(line.data());
  pointers_.push_back(nullptr);
  environ = pointers_.data();
}

HelperEnvironmentScope::~HelperEnvironmentScope() { environ = saved_; }

}  // namespace zorv
