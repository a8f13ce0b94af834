// Plain system calls on a mounted tree, as the tests use them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace zorv::testing {

// Names in readdir order; errno value on failure in *error.
inline std::vector<std::string> List(const std::string& dir, int* error = nullptr) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (error) *error = d ? 0 : errno;
  if (!d) return names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Contents of a file, or "<errno N>" when it cannot be read.
inline std::string Contents(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<errno " + std::to_string(errno) + ">";
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (n < 0) out = "<errno " + std::to_string(errno) + ">";
  close(fd);
  return out;
}

inline int StatErrno(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

}  // namespace zorv::testing
