/*
 * Takes a mount down lazily and words the failure. Root calls umount2 directly; other users go
 * through RunHelper, which starts fusermount3, collects what it writes on standard error and waits
 * for it to end. HelperReason turns that text, or the exit status where there is none, into the
 * error that UnmountLazily returns. LeftMountLine builds the message for a mount that stayed.
 */
#include "cmd/zorvfs/unmount.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cmd/zorvfs/helper_env.h"
#include "util.h"

namespace zorv {
namespace {

// What a helper wrote on standard error, one line, or its exit status.
std::string HelperReason(const std::string& said, int status) {
  // "a\nb\n" is trimmed to "a\nb" and then cut to "b".
  std::string_view text = said;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Its last line names the cause; fusermount3 may write more before it.
  if (size_t line = text.rfind('\n'); line != std::string_view::npos) text.remove_prefix(line + 1);
  if (!text.empty()) return Cut(text, kQuotedTextLimit);
  if (WIFEXITED(status)) return "fusermount3 exited with status " + std::to_string(WEXITSTATUS(status));
  // waitpid without extra options reports only an exit or a death by signal, so this is the second
  // case.
  return "fusermount3 ended by signal " + std::to_string(WTERMSIG(status));
}

Result<void> RunHelper(const std::string& mountpoint) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the helper; the copy that adddup2 makes as
  // descriptor 2 stays open there.
  if (pipe2(out, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  // The helper must not inherit our blocked signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  const char* argv[] = {"fusermount3", "-u", "-q", "-z", "--", mountpoint.c_str(), nullptr};
  // envp points into these strings, so env must stay alive and unchanged until the spawn has
  // returned.
  std::vector<std::string> env = HelperEnvironmentLines();
  std::vector<char*> envp;
  for (std::string& line : env) envp.push_back(line.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno, which is why strerror is given spawned
  // below.
  int spawned = posix_spawnp(&pid, "fusermount3", &actions, &attr, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end must go before reading: while it is open, read would never report
  // the end of the helper's output.
  close(out[1]);
  std::string said;
  if (spawned == 0) {
    char buf[1024];
    for (;;) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Text past the limit is still read but dropped, so a talkative helper does not block on a
      // full pipe. The check precedes the append, so said may reach 4095 + 1024 = 5119 bytes.
      if (said.size() < 4096) said.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  if (spawned != 0) return Fail(std::string("fusermount3: ") + std::strerror(spawned));
  int status = 0;
  // Collects the child, so that no zombie stays behind, and starts over when a signal interrupts
  // the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(HelperReason(said, status));
}

}  // namespace

Result<void> UnmountLazily(const std::string& mountpoint) {
  if (geteuid() != 0) return RunHelper(mountpoint);
  // MNT_DETACH removes the mount from the tree at once, even while files on it are open.
  if (umount2(mountpoint.c_str(), MNT_DETACH) != 0) return Fail(std::string("umount: ") + std::strerror(errno));
  return {};
}

std::string LeftMountLine(const std::string& mountpoint, const std::string& reason) {
  bool root = geteuid() == 0;
  std::string line = "could not unmount " + mountpoint + ": " + reason +
                     "; it answers \"Transport endpoint is not connected\" once zorvfs has ended: clear it with " +
                     (root ? "umount -l " : "sudo umount -l ") + mountpoint;
  // A user's fusermount3 finds its own mounts in /etc/mtab alone, which
  // minimal systems and containers lack.
  if (!root && access("/etc/mtab", F_OK) != 0) {
    line += " (a user's fusermount3 needs /etc/mtab: sudo ln -s /proc/self/mounts /etc/mtab)";
  }
  // The path and the reason may hold control characters; escaping the whole text keeps it on one
  // line.
  return EscapeControls(line);
}

}  // namespace zorv
