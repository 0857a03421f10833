#include "platform/posix/posix_system.h"

#include <sys/mman.h>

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
  size_t mapped;  // bytes mapped, header included; 0 for a heap block
};

}  // namespace

void* posix_memory_alloc_zeroed(size_t bytes) {
  if (bytes > SIZE_MAX - HEADER) return nullptr;
  size_t total = bytes + HEADER;
  void* base = nullptr;
  size_t mapped = 0;
  if (bytes >= LARGE) {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    mapped = total;
  } else {
    base = std::calloc(total, 1);
    if (!base) return nullptr;
  }
  static_cast<BlockHeader*>(base)->mapped = mapped;
  return static_cast<uint8_t*>(base) + HEADER;
}

void posix_memory_free(void* block) {
  if (!block) return;
  void* base = static_cast<uint8_t*>(block) - HEADER;
  size_t mapped = static_cast<BlockHeader*>(base)->mapped;
  if (mapped)
    munmap(base, mapped);
  else
    std::free(base);
}
