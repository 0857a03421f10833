#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform/win32/win32.h"

namespace {

// Every block starts with a header that says how it was made; the caller's bytes follow it.
constexpr size_t HEADER = 64;
// Large blocks (the loaded archive, the decode buffer) come straight from the system, whose
// pages are zero already.
constexpr size_t LARGE = size_t{4} << 20;

struct BlockHeader {
  size_t mapped;  // bytes reserved, header included; 0 for a heap block
};

}  // namespace

void* win_memory_alloc_zeroed(size_t bytes) {
  if (bytes > SIZE_MAX - HEADER) return nullptr;
  size_t total = bytes + HEADER;
  void* base = nullptr;
  size_t mapped = 0;
  if (bytes >= LARGE) {
    base = VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!base) return nullptr;
    mapped = total;
  } else {
    base = std::calloc(total, 1);
    if (!base) return nullptr;
  }
  static_cast<BlockHeader*>(base)->mapped = mapped;
  return static_cast<uint8_t*>(base) + HEADER;
}

void win_memory_free(void* block) {
  if (!block) return;
  void* base = static_cast<uint8_t*>(block) - HEADER;
  if (static_cast<BlockHeader*>(base)->mapped)
    VirtualFree(base, 0, MEM_RELEASE);
  else
    std::free(base);
}
