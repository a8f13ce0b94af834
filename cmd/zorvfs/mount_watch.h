// Ends serving cleanly. A thread waits for SIGINT, SIGTERM or SIGHUP and for
// changes of the mount table. On a signal it makes requests in flight give
// up, ends the serving loop and lazily unmounts, so no dead mount is left;
// on an unmount from outside it makes requests in flight give up and ends
// the loop too, even where open files still hold the connection.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "cmd/zorvfs/mountpoint.h"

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

  MountWatch(std::string mountpoint, MountEntry mount, Actions actions);
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

 private:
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
