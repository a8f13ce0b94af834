// How zorvfs uses glibc's allocator, in one place: tuned, not replaced.
//
// A listing passes tens of MB through the process and keeps a few: answer
// bodies and the decoder's buffers in blocks of megabytes, records in many
// small ones that live as long as the mount. Left to its defaults, glibc
// would keep the large blocks' memory after they are freed and the small
// blocks' pages in whichever thread's cache freed them. So large blocks get
// mappings of their own, records are made on the decode thread alone (one
// arena, see internal/decode_thread.h) and freed on a thread that ends, and
// free pages are given back when a listing replaced records or the process
// has idled.
#pragma once

#include <system_error>
#include <thread>
#include <vector>

namespace zorv {

// Sets the allocator's thresholds; call first, before any thread starts.
void TuneAllocator();

// Gives the allocator's free pages back to the system.
void GiveBackFreePages();

// Frees what items hold on a thread that ends right after. A serving thread
// that freed them would keep up to seven blocks of every size in its own
// cache (glibc's tcache), and those would hold pages of the decode arena
// resident for as long as the mount runs; a thread that ends returns its
// cache to the arena, where GiveBackFreePages can give the pages back.
template <typename T>
void FreeOnAThreadOfItsOwn(std::vector<T>& items) {
  if (items.empty()) return;
  try {
    std::thread([&items] { items.clear(); }).join();
  } catch (const std::system_error&) {
    items.clear();  // no thread to be had: freed here
  }
}

}  // namespace zorv
