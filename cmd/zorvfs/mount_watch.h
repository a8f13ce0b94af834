// Ends serving cleanly. A thread waits for SIGINT, SIGTERM or SIGHUP and for
// changes of the mount table. On a signal it makes requests in flight give
// up, ends the serving loop and lazily unmounts, so no dead mount is left;
// on an unmount from outside it makes requests in flight give up and ends
// the loop too, even where open files still hold the connection.
//
// The whole shutdown, in order:
//  1. main blocks the stop signals before any thread starts
//     (BlockStopSignals), so that only this watch receives them;
//  2. FuseMount::Serve starts the watch, then waits in libfuse's loop;
//  3. on a signal or an unmount from outside, the watch calls
//     jiraClient::AbortAll (requests in flight and later ones give up),
//     unmounts lazily after a signal, and keeps ending the loop until it
//     returns (fuse_session_exit, then SIGUSR1 to wake the loop);
//  4. Serve returns and joins the watch (its destructor wakes it);
//  5. ~FuseMount unmounts only if its own mount is still there;
//  6. main ends with std::_Exit(0), without joining the transfer and decode
//     threads, which live as long as the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cmd/zorvfs/mountpoint.h"
#include "jiraclient.h"

namespace zorv {

// Blocks the stop signals in the calling thread; every thread started after
// inherits that, so only the watch receives them. Call first in main.
void BlockStopSignals();

class MountWatch {
 public:
  struct Actions {
    std::function<void()> stopRequests;  // make requests in flight give up
    std::function<void()> endLoop;       // make the serving loop return; called repeatedly
  };

  // Starts the watch thread; fails when its signal, mount table or wake-up
  // descriptors cannot be had.
  static Result<std::unique_ptr<MountWatch>> Start(std::string mountpoint, MountEntry mount, Actions actions);
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

 private:
  MountWatch(std::string mountpoint, MountEntry mount, Actions actions, int signalFd, int mountsFd, int wakeFd);
  void Run();
  void BeginStop();
  void Unmount() const;
  bool StillMounted() const;

  const std::string mountpoint_;
  const MountEntry mount_;
  const Actions actions_;
  int signalFd_ = -1;
  int mountsFd_ = -1;
  int wakeFd_ = -1;
  bool stopping_ = false;  // touched by the watch thread only
  std::thread thread_;
};

}  // namespace zorv
