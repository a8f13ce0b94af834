// Runs the built zorvfs binary on a fresh mount point and always cleans up:
// the destructor lazily unmounts, ends the process (SIGTERM, then SIGKILL)
// and removes the directory, whatever the test did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::testing {

using Env = std::map<std::string, std::string>;

struct RunResult {
  int status = -1;  // exit status, or -1 when it had to be killed
  std::string out, err;
};

// Runs zorvfs with args and a clean environment plus env; kills it after limit.
RunResult RunZorvfs(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// Starts a command with output discarded; answers its pid.
pid_t Spawn(const std::vector<std::string>& argv);
// Waits up to limit for pid; answers its exit status, or -1 if it still runs.
int WaitFor(pid_t pid, std::chrono::milliseconds limit);

// Whether a FUSE file system is mounted there, as this process sees it, or
// as process `in` does.
bool IsMounted(const std::string& mountpoint, pid_t in = 0);

// How a MountedZorvfs is started, beyond its environment.
struct MountArgs {
  bool relative = false;           // give the mount point relative to the working directory
  std::vector<std::string> extra;  // arguments after the mount point
};

class MountedZorvfs {
 public:
  explicit MountedZorvfs(const Env& env = {}, const MountArgs& args = {});
  ~MountedZorvfs();
  MountedZorvfs(const MountedZorvfs&) = delete;
  MountedZorvfs& operator=(const MountedZorvfs&) = delete;

  bool Ok() const { return mounted_; }  // the mount appeared in time
  std::string Path(std::string_view rel = "") const;
  pid_t Pid() const { return pid_; }
  // Exit status once the process ended within limit, else -1.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // fusermount3 -u (lazy with -z when asked), then WaitExit.
  int Unmount(bool lazy = false);
  std::string Out() const;
  std::string Err() const;

 private:
  std::string dir_, mountpoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  bool exited_ = false;
  int status_ = -1;
};

std::string ReadFile(const std::string& path);

}  // namespace zorv::testing
