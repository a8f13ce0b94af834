#include "cmd/zorvfs/helper_env.h"

#include <cstdlib>

extern char** environ;

namespace zorv {

std::vector<std::string> HelperEnvironmentLines() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin")};
}

HelperEnvironmentScope::HelperEnvironmentScope() : lines_(HelperEnvironmentLines()), saved_(environ) {
  for (std::string& line : lines_) pointers_.push_back(line.data());
  pointers_.push_back(nullptr);
  environ = pointers_.data();
}

HelperEnvironmentScope::~HelperEnvironmentScope() { environ = saved_; }

}  // namespace zorv
