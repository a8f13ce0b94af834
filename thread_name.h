// The names of the process's threads, as ps -L and gdb show them. Who starts
// and ends each is said in the header of its owner.
#pragma once

#include <pthread.h>

namespace zorv {

inline constexpr char kTransferThreadName[] = "zorvfs-transfer";  // internal/transfer.h
inline constexpr char kDecodeThreadName[] = "zorvfs-decode";      // internal/decode_thread.h
inline constexpr char kWatchThreadName[] = "zorvfs-watch";        // cmd/zorvfs/mount_watch.h
// The main thread waits in libfuse's loop; libfuse's workers keep its name.

inline void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace zorv
