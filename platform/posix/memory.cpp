#include "platform/posix/posix.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// Every block starts with a header that says how it was made; the caller's bytes follow it,
// aligned as malloc aligns.
constexpr size_t HEADER = 64;
#if defined(__SANITIZE_ADDRESS__)
#define ORV_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_HEAP_ONLY 1
#endif
#endif
#ifdef ORV_HEAP_ONLY
// Under AddressSanitizer every block stays on its watched heap.
constexpr size_t LARGE = SIZE_MAX;
#else
constexpr size_t LARGE = size_t{4} << 20;
#endif

struct BlockHeader {
  void* base;     // start of the mapping; null for a heap block
  size_t mapped;  // bytes mapped
};

// Large blocks are mapped on a 2 MiB boundary and asked for huge pages, which the kernel
// clears and maps far faster than 4 KiB ones; every page is made present at once, so that a
// shortage shows here and not at a later write.
constexpr size_t HUGE_PAGE = size_t{2} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* map_large(size_t bytes) {
  if (bytes > SIZE_MAX - HEADER - 2 * HUGE_PAGE) return nullptr;
  // The header sits in the last bytes before an aligned start.
  size_t total = bytes + HEADER + HUGE_PAGE;
  void* raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(raw) + HEADER;
  uintptr_t user = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  auto* block = reinterpret_cast<uint8_t*>(user);
  madvise(block, bytes, MADV_HUGEPAGE);
  if (madvise(raw, total, MADV_POPULATE_WRITE) != 0) {
    if (errno != EINVAL) {
      // Not enough memory for every page: out of memory now rather than at some later write.
      munmap(raw, total);
      return nullptr;
    }
    // A kernel without the advice: touch one byte per page (the pages are zero already).
    for (size_t i = 0; i < bytes; i += 4096) reinterpret_cast<volatile uint8_t*>(block)[i] = 0;
  }
  auto* h = reinterpret_cast<BlockHeader*>(block - HEADER);
  h->base = raw;
  h->mapped = total;
  return block;
}

void* heap_block(size_t bytes) {
  if (bytes > SIZE_MAX - HEADER) return nullptr;
  void* base = std::calloc(bytes + HEADER, 1);
  if (!base) return nullptr;
  // calloc hands out fresh pages untouched; writing one byte per page commits them now.
  // The base need not start a page: the last byte is touched too.
  auto* bytes_at = static_cast<volatile uint8_t*>(base);
  for (size_t i = 0; i < bytes + HEADER; i += 4096) bytes_at[i] = 0;
  bytes_at[bytes + HEADER - 1] = 0;
  auto* h = static_cast<BlockHeader*>(base);
  h->base = nullptr;
  h->mapped = 0;
  return static_cast<uint8_t*>(base) + HEADER;
}

}  // namespace

void* posix_memory_alloc_zeroed(size_t bytes) {
  return bytes >= LARGE ? map_large(bytes) : heap_block(bytes);
}

void posix_memory_free(void* block) {
  if (!block) return;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(block) - HEADER);
  if (h->mapped)
    munmap(h->base, h->mapped);
  else
    std::free(h);
}
