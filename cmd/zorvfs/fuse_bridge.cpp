// C callbacks of libfuse's high-level API around zorvfs. Each strips the
// leading "/" of the path, calls zorvfs inside try (no exception may reach
// C) and translates its answer into struct stat, fillers and handles.
#define FUSE_USE_VERSION 312
#include "cmd/zorvfs/fuse_bridge.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <variant>

#include "cmd/zorvfs/helper_env.h"
#include "cmd/zorvfs/mount_watch.h"
#include "cmd/zorvfs/service_notify.h"
#include "cmd/zorvfs/unmount.h"

namespace zorv {
namespace {

// What fi->fh points to: an open description file or an open directory.
struct DirState {
  std::string path;
  std::vector<DirEntry> entries;
  bool fresh = true;  // entries came from opendir and were not read yet
};
using Handle = std::variant<std::unique_ptr<OpenFile>, DirState>;

zorvfs& Fs() { return *static_cast<zorvfs*>(fuse_get_context()->private_data); }

std::string_view Relative(const char* path) {
  std::string_view p(path ? path : "");
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return p;
}

std::string ChildPath(std::string_view dir, std::string_view name) {
  return dir.empty() ? std::string(name) : std::string(dir).append("/").append(name);
}

Handle* HandleOf(const fuse_file_info* fi) { return fi && fi->fh ? reinterpret_cast<Handle*>(fi->fh) : nullptr; }

AbortCheck Interrupted() {
  return [] { return fuse_interrupted() != 0; };
}

template <typename Op>
int Guard(Op&& op) noexcept {
  try {
    return op();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (...) {
    return -EIO;
  }
}

void FillStat(const Attr& attr, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = attr.Mode;
  st->st_size = static_cast<off_t>(attr.Size);
  st->st_nlink = S_ISREG(attr.Mode) ? 1 : 0;
  // The process's owner does not change: asked of the system once, not for
  // every entry of every listing.
  static const uid_t uid = getuid();
  static const gid_t gid = getgid();
  st->st_uid = uid;
  st->st_gid = gid;
}

void* Init([[maybe_unused]] fuse_conn_info* conn, fuse_config* cfg) {
#if FUSE_VERSION >= FUSE_MAKE_VERSION(3, 17)
  // From 3.17 on, libfuse tells the kernel it takes no interrupts unless
  // asked: without them fuse_interrupted() never turns true, and Ctrl-C of
  // a listing that waits for the server would wait with it. Older versions
  // take interrupts always; asking there would add libfuse's own signals.
  cfg->intr = 1;
  // Description files use direct I/O (see Open); from 3.17 on the kernel
  // may still map them, so a shared read-only mmap works.
  fuse_set_feature_flag(conn, FUSE_CAP_DIRECT_IO_ALLOW_MMAP);
#endif
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = 1.0;
  cfg->negative_timeout = 0.0;
  cfg->use_ino = 0;
  cfg->kernel_cache = 0;
  cfg->direct_io = 0;
  // The loop runs and has the kernel's greeting: from here on the tree
  // answers, and the service manager may start what waits for it.
  NotifyServiceManager("READY=1");
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  return Guard([&] {
    if (Handle* h = HandleOf(fi)) {
      if (auto* file = std::get_if<std::unique_ptr<OpenFile>>(h)) {
        FillStat((*file)->GetAttr(), st);
        return 0;
      }
    }
    Attr attr;
    int rc = Fs().GetAttr(Relative(path), attr);
    if (rc == 0) FillStat(attr, st);
    return rc;
  });
}

int OpenDir(const char* path, fuse_file_info* fi) {
  return Guard([&] {
    auto handle = std::make_unique<Handle>(DirState{std::string(Relative(path)), {}, true});
    auto& dir = std::get<DirState>(*handle);
    int rc = Fs().OpenDir(dir.path, dir.entries, Interrupted());
    if (rc != 0) return rc;
    fi->fh = reinterpret_cast<uint64_t>(handle.release());
    return 0;
  });
}

int ReadDir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags flags) {
  return Guard([&] {
    Handle* h = HandleOf(fi);
    auto* dir = h ? std::get_if<DirState>(h) : nullptr;
    if (!dir) return -EBADF;
    if (offset < 0) return -EINVAL;
    // Each entry goes with the offset of the next, so that libfuse asks for
    // as many as one answer to the kernel holds, from where the last ended,
    // and keeps none itself. A read from the start asks for a new listing.
    if (offset == 0 && !dir->fresh) {
      int rc = Fs().OpenDir(dir->path, dir->entries, Interrupted());
      if (rc != 0) return rc;
    }
    dir->fresh = false;
    // With attributes asked, each entry goes with its whole attributes. An
    // entry without them (none should be) goes with its type alone, and the
    // kernel looks it up itself.
    bool plus = flags & FUSE_READDIR_PLUS;
    struct stat st {};
    // One path for every entry: the directory's, then the entry's name.
    std::string path = ChildPath(dir->path, "");
    const size_t prefix = path.size();
    const size_t count = dir->entries.size();
    for (size_t at = static_cast<size_t>(offset); at < count; ++at) {
      const DirEntry& entry = dir->entries[at];
      Attr attr;
      path.resize(prefix);
      path += entry.Name;
      bool whole = plus && Fs().GetAttr(path, attr) == 0;
      if (whole) {
        FillStat(attr, &st);
      } else {
        std::memset(&st, 0, sizeof st);
        st.st_mode = entry.Mode;
      }
      if (filler(buf, entry.Name.c_str(), &st, static_cast<off_t>(at + 1),
                 whole ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{})) {
        return 0;
      }
    }
    std::memset(&st, 0, sizeof st);
    st.st_mode = kDirType;
    const char* dots[] = {".", ".."};
    for (size_t at = std::max(static_cast<size_t>(offset), count); at < count + 2; ++at) {
      if (filler(buf, dots[at - count], &st, static_cast<off_t>(at + 1), fuse_fill_dir_flags{})) return 0;
    }
    return 0;
  });
}

int Open(const char* path, fuse_file_info* fi) {
  return Guard([&] {
    std::unique_ptr<OpenFile> file;
    int rc = Fs().Open(Relative(path), fi->flags, file);
    if (rc != 0) return rc;
    fi->fh = reinterpret_cast<uint64_t>(new Handle(std::move(file)));
    // The kernel keeps one page cache and one size per inode, shared by
    // every open file of a path: a reader of an older copy would get bytes
    // of a newer one, or be cut at its size. Direct I/O sends each read to
    // this open file, which holds the bytes as they were at its open. Its
    // cost: before libfuse 3.17 a shared mmap of the file fails (ENODEV).
    fi->direct_io = 1;
    fi->keep_cache = 0;
    // A read-only copy has nothing to flush: the kernel need not ask at
    // every close, which saves a round trip per file read.
    fi->noflush = 1;
    return 0;
  });
}

// Answers a read with a buffer of the size that is read. libfuse would
// allocate one of the size asked for, as large as the reader's own buffer
// (128 KB for cat), for every read of a description of a few kilobytes;
// freeing a block that large also makes the allocator give memory back to
// the system and fault it in again on the next read.
int ReadBuf(const char* path, fuse_bufvec** bufp, size_t size, off_t offset, fuse_file_info* fi) {
  return Guard([&] {
    Handle* h = HandleOf(fi);
    auto* file = h ? std::get_if<std::unique_ptr<OpenFile>>(h) : nullptr;
    if (!file || offset < 0) return -EBADF;
    // A read(2) of a direct I/O file always names its lock owner; the kernel
    // fills the pages of a mapping without one. Those pages are one cache for
    // every mapping of the path, whatever open they were mapped from, so they
    // get the newest listing's bytes, and a changed description has its
    // cached pages dropped (see Mount). A read keeps its open's copy.
    std::unique_ptr<OpenFile> newest;
    if (fi->lock_owner == 0 && Fs().Open(Relative(path), O_RDONLY, newest) == 0) file = &newest;
    std::string_view bytes = (*file)->Read(size, static_cast<uint64_t>(offset));
    // libfuse frees both with free() once the answer is sent.
    auto* vec = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    void* mem = bytes.empty() ? nullptr : std::malloc(bytes.size());
    if (!vec || (!bytes.empty() && !mem)) {
      std::free(vec);
      std::free(mem);
      return -ENOMEM;
    }
    if (mem) std::memcpy(mem, bytes.data(), bytes.size());
    *vec = FUSE_BUFVEC_INIT(bytes.size());
    vec->buf[0].mem = mem;
    *bufp = vec;
    return 0;
  });
}

// Ends an open file or an open directory alike: both are a Handle.
int Release(const char*, fuse_file_info* fi) {
  delete HandleOf(fi);
  fi->fh = 0;
  return 0;
}

int Flush(const char*, fuse_file_info*) { return 0; }

// The tree is read-only; libfuse would answer success for missing
// operations, so the not-implemented answers are written out.
int NoWrite(const char*, const char*, size_t, off_t, fuse_file_info*) { return -ENOSYS; }
int NoTruncate(const char*, off_t, fuse_file_info*) { return -ENOSYS; }
int NoFsync(const char*, int, fuse_file_info*) { return -ENOSYS; }
int NoChmod(const char*, mode_t, fuse_file_info*) { return -ENOSYS; }
int NoChown(const char*, uid_t, gid_t, fuse_file_info*) { return -ENOSYS; }
int NoUtimens(const char*, const timespec[2], fuse_file_info*) { return -ENOSYS; }
int NoFallocate(const char*, int, off_t, off_t, fuse_file_info*) { return -ENOSYS; }
// Statistics of a pseudo file system, all zero, so that df (which hides such
// file systems) and monitors that walk every mount do not fail on ours.
int StatFs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_namemax = 255;
  return 0;
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.chmod = NoChmod;
  ops.chown = NoChown;
  ops.truncate = NoTruncate;
  ops.open = Open;
  ops.read_buf = ReadBuf;
  ops.write = NoWrite;
  ops.statfs = StatFs;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = NoFsync;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = Release;
  ops.init = Init;
  ops.utimens = NoUtimens;
  ops.fallocate = NoFallocate;
  return ops;
}

// libfuse reports mount problems through its log; keep the last message so
// that a failed mount can say why.
std::mutex logMutex;
std::string lastLog;
bool captureLog = true;

void Log(fuse_log_level, const char* fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::lock_guard lock(logMutex);
  if (captureLog) {
    lastLog = text;
  } else {
    std::fputs(text, stderr);
  }
}

std::string TakeLog() {
  std::lock_guard lock(logMutex);
  std::string text = std::move(lastLog);
  lastLog.clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "mount failed" : text;
}

std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<std::unique_ptr<FuseMount>> FuseMount::Mount(zorvfs& fs, const std::string& progname,
                                                    const std::string& mountpoint, std::function<void()> stopRequests) {
  static const fuse_operations ops = Operations();
  // A second mount would hide the first (as root) or fail with the
  // helper's words, which name no cause (as a user).
  if (FindFuseMount(ReadMountInfo(), mountpoint)) {
    // Asked of the file system itself: the kernel may answer a stat from
    // what it cached of the mount while it lived.
    struct statvfs st;
    if (statvfs(mountpoint.c_str(), &st) != 0 && errno == ENOTCONN) {
      return Fail(mountpoint + " holds the dead mount of a zorvfs that ended: clear it with fusermount3 -u -z " +
                  mountpoint + ", then start again");
    }
    return Fail(mountpoint + " is mounted already (zorvfs runs there?): unmount it with fusermount3 -u " + mountpoint +
                " first");
  }
  fuse_set_log_func(Log);
  {
    std::lock_guard lock(logMutex);
    captureLog = true;
  }
  // The subtype is the only mount option: nothing opens the mount to others.
  std::string arg0 = progname, dashO = "-o", subtype = "subtype=zorvfs";
  char* argv[] = {arg0.data(), dashO.data(), subtype.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  struct fuse* handle = fuse_new(&args, &ops, sizeof ops, &fs);
  fuse_opt_free_args(&args);
  if (!handle) return Fail(TakeLog());
  // Mappings read the newest bytes (see ReadBuf): pages the kernel keeps of
  // an older version are dropped when a listing changes a description. The
  // listing runs in another request than the reads the kernel may wait for.
  fs.OnFileChange([handle](std::string_view path) {
    std::string absolute(1, '/');
    absolute.append(path);
    fuse_invalidate_path(handle, absolute.c_str());  // -ENOENT: nothing cached
  });
  int mounted;
  {
    HelperEnvironmentScope helper;
    mounted = fuse_mount(handle, mountpoint.c_str());
  }
  if (mounted != 0) {
    fuse_destroy(handle);
    return Fail(TakeLog());
  }
  {
    std::lock_guard lock(logMutex);
    captureLog = false;
  }
  MountEntry entry = FindFuseMount(ReadMountInfo(), mountpoint).value_or(MountEntry{});
  return std::unique_ptr<FuseMount>(new FuseMount(handle, mountpoint, entry, std::move(stopRequests)));
}

FuseMount::~FuseMount() {
  if (!unmountTried_) static_cast<void>(Unmount());
  fuse_destroy(fuse_);
}

Result<void> FuseMount::Unmount() {
  unmountTried_ = true;
  // Unmounting goes by path: once our mount is gone (unmounted from outside
  // or by the stop signal) that would fail noisily, or hit a newer mount at
  // the same path.
  if (entry_.id != 0 && !HasMount(ReadMountInfo(), entry_.id)) return {};
  // Ours, not libfuse's fuse_unmount: that runs the helper with our standard
  // error and tells nobody whether it failed.
  auto unmounted = UnmountLazily(mountpoint_);
  if (unmounted || (entry_.id != 0 && !HasMount(ReadMountInfo(), entry_.id))) return {};
  return Fail(LeftMountLine(mountpoint_, unmounted ? "it is still mounted" : unmounted.error().Text));
}

Result<void> FuseMount::Serve() {
  // libfuse's loop sleeps on a semaphore until a worker sees the end of the
  // session; a signal wakes it, and then it checks the exit flag itself.
  struct sigaction wake {};
  wake.sa_handler = [](int) {};
  sigemptyset(&wake.sa_mask);
  sigaction(SIGUSR1, &wake, nullptr);
  pthread_t serving = pthread_self();
  auto watch = MountWatch::Start(mountpoint_, entry_, {stopRequests_, [this, serving] {
                                                         fuse_session_exit(fuse_get_session(fuse_));
                                                         pthread_kill(serving, SIGUSR1);
                                                       }});
  if (!watch) return std::unexpected(watch.error());
  std::unique_ptr<fuse_loop_config, decltype(&fuse_loop_cfg_destroy)> config(fuse_loop_cfg_create(),
                                                                             fuse_loop_cfg_destroy);
  fuse_loop_cfg_set_idle_threads(config.get(), 3);
  // Every request may wait on a slow server: allow many at once.
  fuse_loop_cfg_set_max_threads(config.get(), 256);
  fuse_loop_mt(fuse_, config.get());
  return {};
}

}  // namespace zorv
