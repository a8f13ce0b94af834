// zorvfs MOUNTPOINT: mounts the issues of the open sprint as a read-only tree.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "allocator.h"
#include "cmd/zorvfs/flags.h"
#include "cmd/zorvfs/fuse_bridge.h"
#include "cmd/zorvfs/logger.h"
#include "cmd/zorvfs/mount_watch.h"
#include "cmd/zorvfs/mountpoint.h"
#include "cmd/zorvfs/zorvfs.h"
#include "jiraclient.h"
#include "root_warning.h"
#include "util.h"

namespace {

std::string WorkingDirectory() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

}  // namespace

int main(int argc, char** argv) {
  zorv::TuneAllocator();
  // Before any thread starts, so that only the mount watch sees them.
  zorv::BlockStopSignals();
  zorv::CurlGlobal curl;
  if (auto started = zorv::StartJiraClient(); !started) zorv::Fatal(started.error().Text);

  std::string progname = argc > 0 ? argv[0] : "zorvfs";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto line = zorv::ParseFlags(progname, args);
  if (!line) {
    std::fputs(line.error().Text.c_str(), stderr);
    return zorv::kUsageExitStatus;
  }
  if (line->version) {
    std::printf("%s\n", zorv::VersionLine().c_str());
    return 0;
  }
  if (line->positional.empty()) zorv::Fatal("Usage:\n  zorvfs MOUNTPOINT");
  std::string mountpoint = zorv::AbsolutePath(line->positional.front(), WorkingDirectory());
  // Read once, like JIRA_ROOT: every listing asks for the same project.
  auto query = zorv::SprintQuery(zorv::EnvOrEmpty("JIRA_PROJECT"));
  if (!query) zorv::Fatal(query.error().Text);
  // Read again at every request; a value that cannot go into a header stops
  // the start, as a bad project does.
  if (auto credentials = zorv::CredentialsFromEnvironment(); !credentials) zorv::Fatal(credentials.error().Text);
  if (auto warning = zorv::RootWarning(zorv::jiraRoot(), zorv::kSprintDir))
    std::fprintf(stderr, "%s\n", warning->c_str());

  zorv::zorvfs fs([](std::string_view jql,
                     const zorv::AbortCheck& abort) { return zorv::ListCharged(zorv::httpClient(), jql, abort); },
                  stderr, std::move(*query));
  auto mount = zorv::FuseMount::Mount(fs, progname, mountpoint, [] { zorv::httpClient().AbortAll(); });
  if (!mount) zorv::Fatal("Mount fail: " + mount.error().Text + "\n");
  auto served = (*mount)->Serve();
  auto unmounted = (*mount)->Unmount();
  mount->reset();
  if (!served) zorv::Fatal("Serve fail: " + served.error().Text);
  // A mount left behind is a failure, said in one line. Exits as below:
  // the threads, and what libfuse kept of the mount it could not take
  // down, go with the process.
  if (!unmounted) zorv::FatalQuickExit(unmounted.error().Text);
  // The shared client outlives main on purpose: exit without joining it.
  std::fflush(stdout);
  std::_Exit(0);
}
