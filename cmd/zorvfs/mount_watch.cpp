/*
 * One thread sleeps in poll on three descriptors: the stop signals, the mount table and a wake-up
 * event. Start opens them and the constructor starts the thread; the destructor writes the event,
 * joins the thread and closes them. The first stop signal or the loss of the mount sets stopping_,
 * and from then on Run calls endLoop on every pass until it is woken. Only the signal path
 * unmounts.
 */
#include "cmd/zorvfs/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmd/zorvfs/service_notify.h"
#include "cmd/zorvfs/unmount.h"
#include "thread_name.h"

namespace zorv {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Rewinds first, because the same descriptor is read again at every change of the table.
std::string ReadAll(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<MountWatch>> MountWatch::Start(std::string mountpoint, MountEntry mount, Actions actions) {
  sigset_t set = StopSignals();
  // A signalfd receives only signals that are blocked, hence BlockStopSignals beforehand.
  // Non-blocking, so that the draining read in Run ends instead of hanging.
  int signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  int mountsFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0 || mountsFd < 0 || wakeFd < 0) {
    std::string what = signalFd < 0 ? "signalfd" : mountsFd < 0 ? "open /proc/self/mountinfo" : "eventfd";
    // Composed before the descriptors are closed, as close may change errno.
    std::string reason = what + ": " + std::strerror(errno);
    for (int fd : {signalFd, mountsFd, wakeFd}) {
      if (fd >= 0) close(fd);
    }
    return Fail(reason);
  }
  return std::unique_ptr<MountWatch>(
      new MountWatch(std::move(mountpoint), mount, std::move(actions), signalFd, mountsFd, wakeFd));
}

MountWatch::MountWatch(std::string mountpoint, MountEntry mount, Actions actions, int signalFd, int mountsFd,
                       int wakeFd)
    : mountpoint_(std::move(mountpoint)),
      mount_(mount),
      actions_(std::move(actions)),
      signalFd_(signalFd),
      mountsFd_(mountsFd),
      wakeFd_(wakeFd) {
  // Started in the body, once the members that Run reads are set.
  thread_ = std::thread([this] {
    NameThisThread(kWatchThreadName);
    Run();
  });
}

MountWatch::~MountWatch() {
  uint64_t one = 1;
  // Makes wakeFd_ readable, which ends Run even from an endless poll. The join must come before
  // the closes, or the thread could poll descriptors that are already closed.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  thread_.join();
  for (int fd : {signalFd_, mountsFd_, wakeFd_}) {
    if (fd >= 0) close(fd);
  }
}

void MountWatch::Run() {
  for (;;) {
    pollfd fds[3] = {{signalFd_, POLLIN, 0}, {mountsFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
    // Once stopping, the loop is told again and again until it returns: a
    // notice that came just before it went to sleep would be lost.
    int ready = poll(fds, 3, stopping_ ? 100 : -1);
    // After EINTR the revents are still the zeros set above, so the pass falls through and polls
    // again.
    if (ready < 0 && errno != EINTR) return;
    if (fds[2].revents) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      // Takes every queued signal, or poll would report the descriptor again at once; several
      // signals make one stop.
      while (read(signalFd_, &info, sizeof info) == sizeof info) {
      }
      if (!stopping_) {
        // Requests are told to give up before the unmount is tried.
        BeginStop();
        Unmount();
      }
    }
    // Reading the table again is what re-arms its change notice.
    if ((fds[1].revents & (POLLPRI | POLLERR)) && !StillMounted() && !stopping_) BeginStop();
    if (stopping_) actions_.endLoop();
  }
}

void MountWatch::BeginStop() {
  stopping_ = true;
  NotifyServiceManager("STOPPING=1");
  actions_.stopRequests();
}

// Compares the mount's id, not its path, so another mount at the same place does not count as
// ours.
bool MountWatch::StillMounted() const { return HasMount(ReadAll(mountsFd_), mount_.id); }

void MountWatch::Unmount() const {
  // A failure is told once serving has ended, where the mount is found
  // still there (FuseMount::Unmount).
  [[maybe_unused]] auto unmounted = UnmountLazily(mountpoint_);
}

}  // namespace zorv
