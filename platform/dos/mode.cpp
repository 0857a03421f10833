// The mode services: how the program reaches real-mode services, memory beyond 1 MB and the
// interrupt vectors in the processor mode it runs in. Real mode ("unreal" limits) calls DOS and
// the BIOS directly; as a 32-bit DPMI client the same 16-bit code runs in 16-bit segments with
// 4 GB limits (bases as in real mode, so every pointer keeps its meaning) and the host carries
// the real-mode calls, the memory and the vectors.
#include "platform/dos/dos.h"

extern "C" {
uint16_t dos_flat_selector = 0;
}

namespace {

bool protected_mode = false;
uint16_t real_code_seg = 0;
uint16_t data_selector = 0;

// The host's real-mode call structure (functions 0300h and 0301h).
struct RealCall {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(offsetof(RealCall, flags) == 32 && offsetof(RealCall, ss) == 48);

bool int31(DosRegs& r) {
  dos_int31(&r);
  return (r.flags & FLAG_CARRY) == 0;
}

void real_call(uint16_t function, int vector, uint32_t target, DosRegs& r) {
  RealCall c{};
  c.eax = r.eax;
  c.ebx = r.ebx;
  c.ecx = r.ecx;
  c.edx = r.edx;
  c.esi = r.esi;
  c.edi = r.edi;
  c.ebp = r.ebp;
  c.ds = r.ds;
  c.es = r.es;
  c.flags = 0x0202;
  c.cs = static_cast<uint16_t>(target >> 16);
  c.ip = static_cast<uint16_t>(target);
  DosRegs h{};
  h.eax = function;
  h.ebx = static_cast<uint32_t>(vector & 0xFF);
  h.edi = reinterpret_cast<uint32_t>(&c);
  int31(h);
  r.eax = c.eax;
  r.ebx = c.ebx;
  r.ecx = c.ecx;
  r.edx = c.edx;
  r.esi = c.esi;
  r.edi = c.edi;
  r.ebp = c.ebp;
  r.ds = c.ds;
  r.es = c.es;
  r.flags = c.flags;
}

// Sets a descriptor's limit to 4 GB (page granular, which the host chooses above 1 MB).
bool limit_4g(uint16_t sel) {
  DosRegs r{};
  r.eax = 0x0008;
  r.ebx = sel;
  r.ecx = 0xFFFF;
  r.edx = 0xFFFF;
  return int31(r);
}

uint32_t dpmi_handle = 0;
constexpr uint32_t MAX_BLOCK = 64u << 20;

// The code and data segments, which the keyboard handler touches, locked against paging
// (function 0600h; a no-op where the host does not page) while the program runs.
uint32_t locked_base = 0, locked_bytes = 0;

bool lock_region(uint16_t function, uint32_t base, uint32_t bytes) {
  DosRegs r{};
  r.eax = function;
  r.ebx = base >> 16;
  r.ecx = base & 0xFFFF;
  r.esi = bytes >> 16;
  r.edi = bytes & 0xFFFF;
  return int31(r);
}

}  // namespace

void mode_init() {
  asm volatile("movw %%cs, %0" : "=r"(real_code_seg));
}

uint16_t dos_real_code_seg() { return real_code_seg; }

bool mode_protected() { return protected_mode; }

// A DPMI host that takes 32-bit clients (int 2Fh 1687h), entered with its private data in a
// conventional block. False (still in real or virtual-8086 mode) when there is none or it refuses.
bool mode_dpmi_enter() {
  DosRegs r{};
  r.eax = 0x1687;
  dos_call(0x2F, r);
  if ((r.eax & 0xFFFF) != 0 || (r.ebx & 1) == 0) return false;
  uint32_t entry = far_ptr(r.es, static_cast<uint16_t>(r.edi));
  uint16_t paragraphs = static_cast<uint16_t>(r.esi);
  uint16_t private_seg = 0;
  if (paragraphs) {
    DosRegs a{};
    a.eax = 0x4800;
    a.ebx = paragraphs;
    if (!dos21(a)) return false;
    private_seg = static_cast<uint16_t>(a.eax);
  }
  if (!dos_dpmi_enter(entry, private_seg)) {
    if (private_seg) {
      DosRegs f{};
      f.eax = 0x4900;
      f.es = private_seg;
      dos21(f);
    }
    return false;
  }
  protected_mode = true;
  uint16_t ds, ss;
  asm volatile("movw %%ds, %0\n\tmovw %%ss, %1" : "=r"(ds), "=r"(ss));
  data_selector = ds;
  // 4 GB limits on the data and stack selectors: offsets from the data segment reach all memory.
  limit_4g(ds);
  if (ss != ds) limit_4g(ss);
  // Reload so that the new limits take effect.
  asm volatile("movw %0, %%ds\n\tmovw %0, %%es\n\tmovw %1, %%ss" : : "r"(ds), "r"(ss) : "memory");
  // A flat selector (base 0) for memory named by segment and offset.
  DosRegs d{};
  d.eax = 0x0000;
  d.ecx = 1;
  if (int31(d)) {
    uint16_t flat = static_cast<uint16_t>(d.eax);
    DosRegs b{};
    b.eax = 0x0007;
    b.ebx = flat;
    int31(b);
    limit_4g(flat);
    dos_flat_selector = flat;
  }
  // The data selector where the interrupt glue finds it: in the code segment, through an alias.
  DosRegs al{};
  al.eax = 0x000A;
  asm volatile("movw %%cs, %w0" : "=r"(al.ebx));
  al.ebx &= 0xFFFF;
  if (int31(al)) {
    uint16_t alias = static_cast<uint16_t>(al.eax);
    asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:dos_data_selector\n\tmovw %w2, %%fs"
                 : : "r"(alias), "r"(data_selector), "r"(uint16_t{0}) : "memory");
    DosRegs f{};
    f.eax = 0x0001;
    f.ebx = alias;
    int31(f);
  }
  uint32_t code_base = uint32_t{real_code_seg} << 4;
  uint32_t end = dos_data_base() + 0x10000;
  if (lock_region(0x0600, code_base, end - code_base)) {
    locked_base = code_base;
    locked_bytes = end - code_base;
  }
  return dos_flat_selector != 0;
}

void mode_real_int(int vector, DosRegs& r) {
  if (protected_mode)
    real_call(0x0300, vector, 0, r);
  else
    dos_int(vector, &r);
}

void mode_real_far_call(uint32_t target, DosRegs& r) {
  if (protected_mode)
    real_call(0x0301, 0, target, r);
  else
    dos_far_call(target, &r);
}

// Halts until the next interrupt; in protected mode down in real mode (HLT is privileged here).
void mode_halt() {
  if (!protected_mode) {
    asm volatile("sti\n\thlt" ::: "memory");
    return;
  }
  DosRegs r{};
  mode_real_far_call(far_ptr(real_code_seg, static_cast<uint16_t>(reinterpret_cast<uint32_t>(&dos_rm_halt))), r);
}

// The largest block of extended memory the host has; its linear address and size.
bool mode_alloc_largest(uint32_t& linear, uint32_t& bytes) {
  if (!protected_mode) return false;
  uint32_t info[12] = {};
  DosRegs r{};
  r.eax = 0x0500;
  r.edi = reinterpret_cast<uint32_t>(&info[0]);
  if (!int31(r)) return false;
  // At most 64 MB, as with XMS: a host with virtual memory (a Windows DOS box) would offer
  // far more than the machine has.
  uint32_t want = (info[0] < MAX_BLOCK ? info[0] : MAX_BLOCK) & ~uint32_t{0xFFF};
  if (want < 0x10000) return false;
  r = {};
  r.eax = 0x0501;
  r.ebx = want >> 16;
  r.ecx = want & 0xFFFF;
  if (!int31(r)) return false;
  linear = ((r.ebx & 0xFFFF) << 16) | (r.ecx & 0xFFFF);
  dpmi_handle = ((r.esi & 0xFFFF) << 16) | (r.edi & 0xFFFF);
  bytes = want;
  return true;
}

void mode_free() {
  if (!protected_mode) return;
  if (locked_bytes) lock_region(0x0601, locked_base, locked_bytes);
  locked_bytes = 0;
  if (!dpmi_handle) return;
  DosRegs r{};
  r.eax = 0x0502;
  r.esi = dpmi_handle >> 16;
  r.edi = dpmi_handle & 0xFFFF;
  int31(r);
  dpmi_handle = 0;
}

PmVector mode_get_pm_vector(int n) {
  DosRegs r{};
  r.eax = 0x0204;
  r.ebx = static_cast<uint32_t>(n & 0xFF);
  int31(r);
  return {r.edx, static_cast<uint16_t>(r.ecx)};
}

void mode_set_pm_vector(int n, PmVector v) {
  DosRegs r{};
  r.eax = 0x0205;
  r.ebx = static_cast<uint32_t>(n & 0xFF);
  r.ecx = v.selector;
  r.edx = v.offset;
  int31(r);
}

PmVector mode_get_exception(int n) {
  DosRegs r{};
  r.eax = 0x0202;
  r.ebx = static_cast<uint32_t>(n & 0xFF);
  int31(r);
  return {r.edx, static_cast<uint16_t>(r.ecx)};
}

void mode_set_exception(int n, PmVector v) {
  DosRegs r{};
  r.eax = 0x0203;
  r.ebx = static_cast<uint32_t>(n & 0xFF);
  r.ecx = v.selector;
  r.edx = v.offset;
  int31(r);
}

PmVector mode_here(void (*f)()) {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return {reinterpret_cast<uint32_t>(f), cs};
}

// Ends the process. A DPMI client ends with int 21h 4Ch in protected mode, so that the host
// releases what it holds for it before DOS ends the program.
[[noreturn]] void mode_leave(int code) {
  uint32_t ax = 0x4C00 | static_cast<uint32_t>(code & 0xFF);
  if (protected_mode) {
    asm volatile("int $0x21" : : "a"(ax) : "memory");
  } else {
    DosRegs r{};
    r.eax = ax;
    dos_call(0x21, r);
  }
  for (;;) {
  }
}
