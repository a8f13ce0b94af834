/*
 * Starts zorvfs as a child process with its output in files of a fresh temporary directory, then
 * polls for its mount and its end. RunZorvfs serves runs that should end by themselves, while
 * MountedZorvfs holds one process and its mount for the length of a test. Both start the binary
 * through Launch, reap it through WaitFor and check the captured standard error for sanitizer
 * reports before deleting it. A child can be reaped just once, so MountedZorvfs keeps the first
 * exit status and answers from it afterwards.
 */
#include "tests/integration/mount_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

// Starts from nothing but a fixed PATH, so a JIRA_ROOT in the shell that runs the tests does not
// reach zorvfs.
std::vector<std::string> EnvLines(const Env& env) {
  std::vector<std::string> lines = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
  // A sanitizer build of zorvfs reports the way the test run asks it to.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value && !env.contains(name))
      lines.push_back(name + std::string("=") + value);
  }
  for (auto& [k, v] : env) lines.push_back(k + "=" + v);
  return lines;
}

// Sanitizer builds report to standard error; any report fails the test.
void ExpectNoSanitizerReport(const std::string& err) {
  for (const char* mark :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
    if (err.find(mark) != std::string::npos) {
      ADD_FAILURE() << "zorvfs reported: " << err;
      return;
    }
  }
}

// The pointers refer into strings, which must outlive them unchanged; exec needs the null at the
// end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

pid_t Launch(std::vector<std::string> argv, const Env& env, const std::string& cwd, const std::string& out,
             const std::string& err) {
  // Everything that allocates happens before fork: another thread could hold the heap lock at that
  // moment, and the child would wait for it forever.
  std::vector<std::string> envLines = EnvLines(env);
  auto args = Pointers(argv);
  auto envp = Pointers(envLines);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: async-signal-safe calls only, up to exec. Should the test
  // binary die, zorvfs gets SIGTERM and unmounts itself.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before prctl took effect sends no signal, but the child then has a new
  // parent.
  if (getppid() != parent) _exit(127);
  int in = open("/dev/null", O_RDONLY);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

std::string MakeTempDir() {
  char pattern[] = "/tmp/zorvfs-test-XXXXXX";
  char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers 128 plus the signal for a killed process, so SIGKILL (9) gives 137, and -2 when waitpid
// fails, as for a pid already reaped. It looks once before checking the time, so a limit of 0
// works as a probe.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -2;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  auto args = Pointers(copy);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool IsMounted(const std::string& mountpoint, pid_t in) {
  std::string info = ReadFile(in ? "/proc/" + std::to_string(in) + "/mountinfo" : "/proc/self/mountinfo");
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    // The fifth field of a mountinfo line is the mount point; the type follows the lone dash.
    // Reading the table also finds a dead mount, where stat would fail.
    fields >> id >> parent >> dev >> root >> point;
    if (point == mountpoint && line.find(" - fuse") != std::string::npos) return true;
  }
  return false;
}

RunResult RunZorvfs(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
                    std::chrono::milliseconds limit) {
  std::string dir = MakeTempDir();
  std::vector<std::string> argv = {ZORVFS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result;
  pid_t pid = Launch(argv, env, cwd, dir + "/out", dir + "/err");
  if (pid > 0) {
    result.status = WaitFor(pid, limit);
    // The status stays -1 after the kill, since the second wait's answer is dropped; it only
    // reaps.
    if (result.status == -1) {
      kill(pid, SIGKILL);
      WaitFor(pid, 5s);
      // A run that was to end but mounted instead leaves no dead mount.
      for (const std::string& arg : args) {
        if (IsMounted(arg)) WaitFor(Spawn({"fusermount3", "-u", "-z", "-q", "--", arg}), 10s);
      }
    }
  }
  result.out = ReadFile(dir + "/out");
  result.err = ReadFile(dir + "/err");
  ExpectNoSanitizerReport(result.err);
  unlink((dir + "/out").c_str());
  unlink((dir + "/err").c_str());
  rmdir(dir.c_str());
  return result;
}

MountedZorvfs::MountedZorvfs(const Env& env, const MountArgs& args) {
  dir_ = MakeTempDir();
  mountpoint_ = dir_ + "/mnt";
  mkdir(mountpoint_.c_str(), 0755);
  // zorvfs runs in dir_, where "mnt" names the mount point.
  std::vector<std::string> argv = {ZORVFS_BINARY, args.relative ? "mnt" : mountpoint_};
  argv.insert(argv.end(), args.extra.begin(), args.extra.end());
  pid_ = Launch(argv, env, dir_, dir_ + "/out", dir_ + "/err");
  if (pid_ <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsMounted(mountpoint_)) {
      mounted_ = true;
      return;
    }
    // WaitExit stores the status here, so a test can still ask for it although Ok() is false.
    if (WaitExit(0ms) != -1) return;  // it ended before mounting
    std::this_thread::sleep_for(5ms);
  }
}

MountedZorvfs::~MountedZorvfs() {
  if (IsMounted(mountpoint_)) {
    // Lazy, so a descriptor the test left open does not block it.
    pid_t helper = Spawn({"fusermount3", "-u", "-z", mountpoint_});
    if (helper > 0) WaitFor(helper, 10s);
  }
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGTERM);
    if (WaitExit(5s) == -1) {
      kill(pid_, SIGKILL);
      WaitExit(5s);
    }
  }
  // Read after the process ended, because LeakSanitizer reports at exit.
  ExpectNoSanitizerReport(Err());
  for (const char* f : {"/out", "/err"}) unlink((dir_ + f).c_str());
  rmdir(mountpoint_.c_str());
  rmdir(dir_.c_str());
}

std::string MountedZorvfs::Path(std::string_view rel) const {
  // No trailing slash for an empty rel, as IsMounted compares whole strings.
  return rel.empty() ? mountpoint_ : mountpoint_ + "/" + std::string(rel);
}

int MountedZorvfs::WaitExit(std::chrono::milliseconds limit) {
  if (exited_) return status_;
  if (pid_ <= 0) return -2;
  int status = WaitFor(pid_, limit);
  // Still running is not stored, so a later call can wait again.
  if (status == -1) return -1;
  exited_ = true;
  status_ = status;
  return status_;
}

int MountedZorvfs::Unmount(bool lazy) {
  std::vector<std::string> argv = {"fusermount3", "-u"};
  if (lazy) argv.push_back("-z");
  argv.push_back(mountpoint_);
  pid_t helper = Spawn(argv);
  // The helper's own status is dropped; the answer is how zorvfs ended.
  if (helper > 0) WaitFor(helper, 10s);
  return WaitExit();
}

std::string MountedZorvfs::Out() const { return ReadFile(dir_ + "/out"); }
std::string MountedZorvfs::Err() const { return ReadFile(dir_ + "/err"); }

}  // namespace zorv::testing
