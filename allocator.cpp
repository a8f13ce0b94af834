#include "allocator.h"

#include <malloc.h>

namespace zorv {

void TuneAllocator() {
  // Blocks of 1 MB and more (answer bodies, the decoder's buffers) get
  // mappings of their own, given back whole when freed. glibc would raise
  // this threshold as such blocks come and go, and then keep their memory in
  // a thread's heap, which malloc_trim does not shrink; the buffers that
  // listings reuse are kept apart and given back when idle (body_pool.h).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A listing's smaller passing buffers (the transfer's, the directory's)
  // end up free at the top of their thread's heap. By default glibc keeps up
  // to 128 KB there per heap, resident, and malloc_trim does not shrink the
  // heaps of threads; here the top is given back whenever a large block is
  // freed onto it.
  mallopt(M_TOP_PAD, 0);
  mallopt(M_TRIM_THRESHOLD, 4096);
}

void GiveBackFreePages() { malloc_trim(0); }

}  // namespace zorv
