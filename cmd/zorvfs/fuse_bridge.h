// Mounts a zorvfs through libfuse's path-based API and serves it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/zorvfs/mountpoint.h"
#include "cmd/zorvfs/zorvfs.h"
#include "jiraclient.h"

struct fuse;

namespace zorv {

class FuseMount {
 public:
  // Mounts fs at the absolute mountpoint. stopRequests is called when a stop
  // signal or an unmount from outside ends serving: it must make requests in
  // flight give up.
  static Result<std::unique_ptr<FuseMount>> Mount(zorvfs& fs, const std::string& progname,
                                                  const std::string& mountpoint, std::function<void()> stopRequests);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Serves requests until the file system is unmounted; fails at once when
  // the mount watch cannot start.
  Result<void> Serve();

  // Takes the mount down where it is still there (a stop signal's unmount
  // may have failed, or none came); fails with the line that says what is
  // left and how to clear it. The destructor tries it where nobody did.
  Result<void> Unmount();

 private:
  FuseMount(struct fuse* handle, std::string mountpoint, MountEntry entry, std::function<void()> stopRequests)
      : fuse_(handle), mountpoint_(std::move(mountpoint)), entry_(entry), stopRequests_(std::move(stopRequests)) {}

  struct fuse* fuse_;
  std::string mountpoint_;
  MountEntry entry_;
  std::function<void()> stopRequests_;
  bool unmountTried_ = false;
};

}  // namespace zorv
