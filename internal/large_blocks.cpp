// Large blocks get mappings of their own, with transparent huge pages.
//
// A listing allocates several buffers the size of the answer, or bigger,
// and frees them when it returns: the body, and the parse buffers of
// simdjson, which a new parser allocates afresh. Faulted in 4 KB at a time,
// first touching those pages costs several times the parse itself; with
// huge pages it is a few faults. Unmapping them when freed gives the memory
// back at once, so a listing leaves nothing behind but the records it keeps.
//
// This replaces the global operator new and delete, scalar and array. Every
// block carries a 16-byte header that tells a mapping from a malloc block;
// that keeps the alignment new promises.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct alignas(16) Header {
  std::size_t mapped;  // length of the mapping, or 0 for a malloc block
};
static_assert(sizeof(Header) == 16);

void* Allocate(std::size_t size) noexcept {
  if (size > SIZE_MAX - kHugePage) return nullptr;
  void* block;
  std::size_t mapped = 0;
  if (size >= kLargeBlock) {
    mapped = (size + sizeof(Header) + kHugePage - 1) / kHugePage * kHugePage;
    block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    madvise(block, mapped, MADV_HUGEPAGE);  // a hint: where refused, plain pages serve
  } else {
    block = std::malloc(size + sizeof(Header));
    if (!block) return nullptr;
  }
  static_cast<Header*>(block)->mapped = mapped;
  return static_cast<Header*>(block) + 1;
}

void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* p = Allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void Release(void* p) noexcept {
  if (!p) return;
  Header* header = static_cast<Header*>(p) - 1;
  if (header->mapped) {
    munmap(header, header->mapped);
  } else {
    std::free(header);
  }
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
