// Memory of the DOS program. Small blocks come from a heap inside the data segment; large ones
// from one extended-memory block (XMS 3.0: allocated, locked, A20 on) or, without an XMS
// driver, from the largest free conventional block. Both lie beyond the data segment's 64 KB
// and are reached with ordinary pointers once the segment registers carry 4 GB limits.
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/state.h"

namespace {

// A block: a 16-byte header, then its payload (a multiple of 16 bytes).
struct BlockHeader {
  uint32_t size;  // payload bytes
  uint32_t used;
  uint32_t pad[2];
};
static_assert(sizeof(BlockHeader) == 16);

constexpr uint32_t NEAR_HEAP_BYTES = MemoryState::NEAR_HEAP_BYTES;

void arena_init(Arena& a, uint8_t* begin, uint32_t bytes) {
  bytes &= ~uint32_t{15};
  if (bytes < 2 * sizeof(BlockHeader)) return;
  a.begin = begin;
  a.end = begin + bytes;
  auto* h = reinterpret_cast<BlockHeader*>(begin);
  h->size = bytes - sizeof(BlockHeader);
  h->used = 0;
}

BlockHeader* next_of(BlockHeader* h) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(h + 1) + h->size);
}

void* arena_alloc(Arena& a, uint32_t want) {
  if (!a.begin) return nullptr;
  for (auto* h = reinterpret_cast<BlockHeader*>(a.begin);
       reinterpret_cast<uint8_t*>(h) < a.end; h = next_of(h)) {
    if (h->used) continue;
    // Join the free blocks that follow.
    for (BlockHeader* n = next_of(h); reinterpret_cast<uint8_t*>(n) < a.end && !n->used; n = next_of(h))
      h->size += sizeof(BlockHeader) + n->size;
    if (h->size < want) continue;
    if (h->size - want >= 2 * sizeof(BlockHeader)) {
      auto* rest = reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(h + 1) + want);
      rest->size = h->size - want - sizeof(BlockHeader);
      rest->used = 0;
      h->size = want;
    }
    h->used = 1;
    return h + 1;
  }
  return nullptr;
}

bool in_arena(const Arena& a, const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  return a.begin && b > a.begin && b < a.end;
}

bool xms_call(DosRegs& r) {
  mode_real_far_call(binding_state.memory.xms_entry, r);
  dos_limits_refresh();
  return (r.eax & 0xFFFF) == 1;
}

// Finds the XMS driver (int 2Fh, 4300h and 4310h); 0 when there is none.
uint32_t find_xms() {
  DosRegs r{};
  r.eax = 0x4300;
  dos_call(0x2F, r);
  if ((r.eax & 0xFF) != 0x80) return 0;
  r = {};
  r.eax = 0x4310;
  dos_call(0x2F, r);
  return far_ptr(r.es, static_cast<uint16_t>(r.ebx));
}

// The largest XMS block, locked; its linear address and size, or false.
bool xms_take(uint32_t& linear, uint32_t& bytes) {
  binding_state.memory.xms_entry = find_xms();
  if (!binding_state.memory.xms_entry) return false;
  DosRegs r{};
  r.eax = 0x0500;  // local A20 enable
  binding_state.memory.a20_enabled = xms_call(r);
  r = {};
  r.eax = 0x0800;  // largest free block in KB (AX)
  mode_real_far_call(binding_state.memory.xms_entry, r);
  uint32_t kb = r.eax & 0xFFFF;
  if (kb < 64) return false;
  r = {};
  r.eax = 0x0900;
  r.edx = kb;
  if (!xms_call(r)) return false;
  binding_state.memory.xms_handle = static_cast<uint16_t>(r.edx);
  r = {};
  r.eax = 0x0C00;
  r.edx = binding_state.memory.xms_handle;
  if (!xms_call(r)) return false;
  binding_state.memory.xms_locked = true;
  linear = ((r.edx & 0xFFFF) << 16) | (r.ebx & 0xFFFF);
  bytes = kb * 1024;
  return true;
}

// The largest free conventional block (int 21h, 48h).
bool dos_take(uint32_t& linear, uint32_t& bytes) {
  DosRegs r{};
  r.eax = 0x4800;
  r.ebx = 0xFFFF;
  dos21(r);
  uint32_t paragraphs = r.ebx & 0xFFFF;
  if (paragraphs < 0x100) return false;
  r = {};
  r.eax = 0x4800;
  r.ebx = paragraphs;
  if (!dos21(r)) return false;
  binding_state.memory.dos_block_seg = static_cast<uint16_t>(r.eax);
  linear = uint32_t{binding_state.memory.dos_block_seg} << 4;
  bytes = paragraphs * 16;
  return true;
}

}  // namespace

bool dos_far_memory() { return binding_state.memory.far_memory; }

void dos_limits_refresh() {
  if (binding_state.memory.far_memory && !mode_protected())
    dos_unreal_enable(dos_data_base() + reinterpret_cast<uint32_t>(&dos_gdt[0]));
}

bool dos_memory_start() {
  arena_init(binding_state.memory.arenas[0], binding_state.memory.near_heap, NEAR_HEAP_BYTES);
  if (mode_vcpi_planned()) {
    // Under VCPI: the XMS block (or a conventional one), then protected mode with the block
    // mapped where it lies.
    uint32_t linear = 0, bytes = 0;
    bool got = xms_take(linear, bytes) || dos_take(linear, bytes);
    if (!mode_vcpi_enter(got ? linear : 0, got ? bytes : 0)) return false;
    binding_state.memory.far_memory = true;
    if (got && linear > dos_data_base())
      arena_init(binding_state.memory.arenas[1], reinterpret_cast<uint8_t*>(linear - dos_data_base()), bytes);
    return binding_state.memory.arenas[0].begin != nullptr;
  }
  if (mode_protected()) {
    // The host's memory; its linear addresses lie above the data segment's base.
    uint32_t linear = 0, bytes = 0;
    binding_state.memory.far_memory = true;
    if (mode_alloc_largest(linear, bytes) && linear > dos_data_base())
      arena_init(binding_state.memory.arenas[1], reinterpret_cast<uint8_t*>(linear - dos_data_base()), bytes);
    return binding_state.memory.arenas[0].begin != nullptr;
  }
  // Memory beyond the data segment needs the 4 GB limits; under a protected-mode host
  // (virtual-8086 mode) they cannot be set, and only the near heap exists.
  binding_state.memory.far_memory =
      dos_unreal_enable(dos_data_base() + reinterpret_cast<uint32_t>(&dos_gdt[0])) != 0;
  if (binding_state.memory.far_memory) {
    uint32_t linear = 0, bytes = 0;
    bool got = xms_take(linear, bytes) || dos_take(linear, bytes);
    if (got && linear > dos_data_base()) {
      // Pointers are offsets from the data segment's base, which lies below the block.
      arena_init(binding_state.memory.arenas[1], reinterpret_cast<uint8_t*>(linear - dos_data_base()), bytes);
    }
  }
  return binding_state.memory.arenas[0].begin != nullptr;
}

void dos_memory_end() {
  mode_free();
  DosRegs r{};
  if (binding_state.memory.xms_locked) {
    r.eax = 0x0D00;
    r.edx = binding_state.memory.xms_handle;
    xms_call(r);
    binding_state.memory.xms_locked = false;
  }
  if (binding_state.memory.xms_handle) {
    r = {};
    r.eax = 0x0A00;
    r.edx = binding_state.memory.xms_handle;
    xms_call(r);
    binding_state.memory.xms_handle = 0;
  }
  if (binding_state.memory.a20_enabled) {
    r = {};
    r.eax = 0x0600;
    xms_call(r);
    binding_state.memory.a20_enabled = false;
  }
  binding_state.memory.arenas[1] = {};
}

void* dos_alloc_zeroed(size_t bytes) {
  if (bytes > 0xFFFF0000u) return nullptr;
  uint32_t want = (static_cast<uint32_t>(bytes) + 15) & ~uint32_t{15};
  if (want == 0) want = 16;
  for (Arena& a : binding_state.memory.arenas) {
    if (void* p = arena_alloc(a, want)) {
      std::memset(p, 0, want);
      return p;
    }
  }
  return nullptr;
}

void dos_free(void* block) {
  if (!block) return;
  for (Arena& a : binding_state.memory.arenas) {
    if (in_arena(a, block)) {
      static_cast<BlockHeader*>(block)[-1].used = 0;
      return;
    }
  }
}
