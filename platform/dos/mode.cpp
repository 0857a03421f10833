// The mode services: how the program reaches real-mode services, memory beyond 1 MB and the
// interrupt vectors in the processor mode it runs in. Real mode ("unreal" limits) calls DOS and
// the BIOS directly; as a 32-bit DPMI client the same 16-bit code runs in 16-bit segments with
// 4 GB limits (bases as in real mode, so every pointer keeps its meaning) and the host carries
// the real-mode calls, the memory and the vectors; as a VCPI client the same segments run at
// ring 0 under the program's own tables, and each real-mode call goes down to V86 mode.
#include "platform/dos/dos.h"
#include "platform/dos/state.h"

namespace {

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

uint64_t vcpi_idt_gate(int n);
void vcpi_set_idt_gate(int n, uint16_t offset);
[[noreturn]] void leave_in_v86(uint32_t code, DosRegs*);
constexpr uint32_t MAX_BLOCK = 64u << 20;

// The code and data segments, which the keyboard handler touches, are locked against paging
// (function 0600h; a no-op where the host does not page) while the program runs.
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
  asm volatile("movw %%cs, %0" : "=r"(binding_state.mode.real_code_seg));
}

uint16_t dos_real_code_seg() { return binding_state.mode.real_code_seg; }

bool mode_protected() { return binding_state.mode.protected_mode; }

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
  binding_state.mode.protected_mode = true;
  uint16_t ds, ss;
  asm volatile("movw %%ds, %0\n\tmovw %%ss, %1" : "=r"(ds), "=r"(ss));
  binding_state.mode.data_selector = ds;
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
    binding_state.mode.flat_selector = flat;
  }
  // The data selector where the interrupt glue finds it: in the code segment, through an alias.
  DosRegs al{};
  al.eax = 0x000A;
  asm volatile("movw %%cs, %w0" : "=r"(al.ebx));
  al.ebx &= 0xFFFF;
  if (int31(al)) {
    uint16_t alias = static_cast<uint16_t>(al.eax);
    asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:dos_data_selector\n\tmovw %w2, %%fs"
                 : : "r"(alias), "r"(binding_state.mode.data_selector), "r"(uint16_t{0}) : "memory");
    DosRegs f{};
    f.eax = 0x0001;
    f.ebx = alias;
    int31(f);
  }
  uint32_t code_base = uint32_t{binding_state.mode.real_code_seg} << 4;
  uint32_t end = dos_data_base() + 0x10000;
  if (lock_region(0x0600, code_base, end - code_base)) {
    binding_state.mode.locked_base = code_base;
    binding_state.mode.locked_bytes = end - code_base;
  }
  return binding_state.mode.flat_selector != 0;
}

void mode_real_int(int vector, DosRegs& r) {
  if (binding_state.mode.vcpi_active)
    dos_vcpi_down_call(reinterpret_cast<void (*)(uint32_t, DosRegs*)>(&dos_int), static_cast<uint32_t>(vector), &r);
  else if (binding_state.mode.protected_mode)
    real_call(0x0300, vector, 0, r);
  else
    dos_int(vector, &r);
}

void mode_real_far_call(uint32_t target, DosRegs& r) {
  if (binding_state.mode.vcpi_active)
    dos_vcpi_down_call(&dos_far_call, target, &r);
  else if (binding_state.mode.protected_mode)
    real_call(0x0301, 0, target, r);
  else
    dos_far_call(target, &r);
}

// Halts until the next interrupt; in protected mode down in real mode (HLT is privileged here).
void mode_halt() {
  // Real mode, and ring 0 under VCPI, may halt here; STI takes effect after the next
  // instruction, so no interrupt slips in between it and HLT.
  if (!binding_state.mode.protected_mode || binding_state.mode.vcpi_active) {
    asm volatile("sti\n\thlt" ::: "memory");
    return;
  }
  DosRegs r{};
  uint16_t halt = static_cast<uint16_t>(reinterpret_cast<uint32_t>(&dos_rm_halt));
  mode_real_far_call(far_ptr(binding_state.mode.real_code_seg, halt), r);
  // The host gives back the flags of the call, taken with interrupts off: on again, as after
  // STI; HLT.
  asm volatile("sti" ::: "memory");
}

// The largest block of extended memory the host has; its linear address and size.
bool mode_alloc_largest(uint32_t& linear, uint32_t& bytes) {
  if (!binding_state.mode.protected_mode || binding_state.mode.vcpi_active) return false;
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
  binding_state.mode.dpmi_handle = ((r.esi & 0xFFFF) << 16) | (r.edi & 0xFFFF);
  bytes = want;
  return true;
}

void mode_free() {
  ModeState& m = binding_state.mode;
  if (!m.protected_mode || m.vcpi_active) return;
  if (m.locked_bytes) lock_region(0x0601, m.locked_base, m.locked_bytes);
  m.locked_bytes = 0;
  if (!m.dpmi_handle) return;
  DosRegs r{};
  r.eax = 0x0502;
  r.esi = m.dpmi_handle >> 16;
  r.edi = m.dpmi_handle & 0xFFFF;
  int31(r);
  m.dpmi_handle = 0;
}

PmVector mode_get_pm_vector(int n) {
  if (binding_state.mode.vcpi_active) {
    uint64_t g = vcpi_idt_gate(n);
    return {static_cast<uint32_t>(g & 0xFFFF), static_cast<uint16_t>(g >> 16)};
  }
  DosRegs r{};
  r.eax = 0x0204;
  r.ebx = static_cast<uint32_t>(n & 0xFF);
  int31(r);
  return {r.edx, static_cast<uint16_t>(r.ecx)};
}

void mode_set_pm_vector(int n, PmVector v) {
  if (binding_state.mode.vcpi_active) {
    vcpi_set_idt_gate(n, static_cast<uint16_t>(v.offset));
    return;
  }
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
  if (binding_state.mode.vcpi_active) {
    // Down to virtual-8086 mode for good; DOS ends the program there.
    dos_vcpi_down_call(&leave_in_v86, static_cast<uint32_t>(code), nullptr);
  } else if (binding_state.mode.protected_mode) {
    asm volatile("int $0x21" : : "a"(ax) : "memory");
  } else {
    DosRegs r{};
    r.eax = ax;
    dos_call(0x21, r);
  }
  for (;;) {
  }
}

// ---- VCPI: own descriptor tables and page tables, ring 0, the server's mode switches ----

namespace {

constexpr uint16_t SEL_CODE = 0x08, SEL_TSS = 0x20;

uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  return (uint64_t{limit & 0xFFFF}) | (uint64_t{base & 0xFFFFFF} << 16) | (uint64_t{access} << 40) |
         (uint64_t{(limit >> 16) & 0xF} << 48) | (static_cast<uint64_t>(flags & 0xF) << 52) |
         (uint64_t{base >> 24} << 56);
}

uint64_t gate(uint16_t offset) {
  // A 16-bit interrupt gate at ring 0 into the code selector.
  return uint64_t{offset} | (uint64_t{SEL_CODE} << 16) | (uint64_t{0x86} << 40);
}

void far_write32(uint16_t seg, uint16_t off, uint32_t v) {
  far_write16(seg, off, static_cast<uint16_t>(v));
  far_write16(seg, static_cast<uint16_t>(off + 2), static_cast<uint16_t>(v >> 16));
}

// The physical address of a page in the first megabyte (DE06h).
uint32_t physical(uint32_t linear) {
  DosRegs r{};
  r.eax = 0xDE06;
  r.ecx = linear >> 12;
  dos_call(0x67, r);
  return r.edx & ~uint32_t{0xFFF};
}

uint16_t seg_of(uint32_t linear) { return static_cast<uint16_t>(linear >> 4); }

// The gate of a hardware interrupt vector (8 to 15 name IRQ 0 to 7, wherever the master lies).
int idt_index(int n) { return n >= 8 && n < 16 ? (vcpi_master_base + n - 8) & 0xFF : n & 0xFF; }
uint64_t vcpi_idt_gate(int n) { return binding_state.vcpi.idt[idt_index(n)]; }
void vcpi_set_idt_gate(int n, uint16_t offset) { binding_state.vcpi.idt[idt_index(n)] = gate(offset); }

[[noreturn]] void leave_in_v86(uint32_t code, DosRegs*) {
  DosRegs r{};
  r.eax = 0x4C00 | (code & 0xFF);
  r.ds = r.es = dos_data_seg();
  dos_int(0x21, &r);
  for (;;) {
  }
}

}  // namespace

bool mode_vcpi_available() {
  if (dos_get_vector(0x67) == 0) return false;
  DosRegs r{};
  r.eax = 0xDE00;
  dos_call(0x67, r);
  binding_state.mode.vcpi_planned = (r.eax & 0xFF00) == 0;
  return binding_state.mode.vcpi_planned;
}

bool mode_vcpi_planned() { return binding_state.mode.vcpi_planned; }
bool mode_vcpi() { return binding_state.mode.vcpi_active; }

bool mode_vcpi_enter(uint32_t linear, uint32_t bytes) {
  VcpiState& vcpi = binding_state.vcpi;
  // The interrupt controllers' vectors (DE0Ah).
  DosRegs v{};
  v.eax = 0xDE0A;
  dos_call(0x67, v);
  if ((v.eax & 0xFF00) == 0) {
    vcpi_master_base = static_cast<uint8_t>(v.ebx);
    vcpi_slave_base = static_cast<uint8_t>(v.ecx);
  }
  // Page tables for the block beyond the first 4 MB: one per 4 MB region it touches.
  uint32_t first_region = 1, last_region = 0;
  if (bytes) {
    first_region = linear >> 22;
    last_region = (linear + bytes - 1) >> 22;
    if (first_region == 0) first_region = 1;
  }
  uint32_t extra = last_region >= first_region ? last_region - first_region + 1 : 0;
  uint32_t pages = 2 + extra;  // the directory, table 0, the others
  DosRegs a{};
  a.eax = 0x4800;
  a.ebx = (pages * 4096 + 4096) / 16;
  if (!dos21(a)) return false;
  uint32_t base = ((a.eax & 0xFFFF) * 16 + 4095) & ~uint32_t{4095};
  uint32_t dir = base, table0 = base + 4096;
  for (uint32_t p = 0; p < pages; ++p)
    for (uint32_t i = 0; i < 4096; i += 4) far_write32(seg_of(base + p * 4096), static_cast<uint16_t>(i), 0);
  // The server's interface: table 0 for the first megabyte, its three descriptors, its entry.
  DosRegs g{};
  g.eax = 0xDE01;
  g.es = seg_of(table0);
  g.edi = 0;
  g.esi = reinterpret_cast<uint32_t>(&vcpi_gdt[5]);
  dos_call(0x67, g);
  if ((g.eax & 0xFF00) != 0) return false;
  uint32_t server_end = (g.edi & 0xFFFF) / 4;  // the first entry the server left alone
  vcpi_server_entry = g.ebx;
  // The block, mapped at its own (physical) address, beyond what the server mapped.
  for (uint32_t at = linear & ~uint32_t{4095}; bytes && at < linear + bytes; at += 4096) {
    uint32_t region = at >> 22, index = (at >> 12) & 1023;
    if (region == 0 && index < server_end) continue;
    uint32_t table = region == 0 ? table0 : table0 + (region - first_region + 1) * 4096;
    far_write32(seg_of(table), static_cast<uint16_t>(index * 4), at | 7);
  }
  far_write32(seg_of(dir), 0, physical(table0) | 7);
  for (uint32_t r = first_region; r <= last_region && extra; ++r) {
    uint32_t table = table0 + (r - first_region + 1) * 4096;
    far_write32(seg_of(dir), static_cast<uint16_t>(r * 4), physical(table) | 7);
  }
  uint32_t data = dos_data_base();
  vcpi_gdt[0] = 0;
  vcpi_gdt[1] = descriptor(uint32_t{binding_state.mode.real_code_seg} << 4, 0xFFFF, 0x9A, 0);
  vcpi_gdt[2] = descriptor(data, 0xFFFFF, 0x92, 0x8);
  vcpi_gdt[3] = descriptor(0, 0xFFFFF, 0x92, 0x8);
  vcpi_gdt[4] = descriptor(data + reinterpret_cast<uint32_t>(&vcpi.tss[0]), sizeof vcpi.tss - 1, 0x89, 0);
  for (uint32_t n = 0; n < 256; ++n) vcpi.idt[n] = gate(vcpi_stub_table[n < 32 ? n : 31]);
  for (uint32_t i = 0; i < 8; ++i) {
    vcpi.idt[(vcpi_master_base + i) & 0xFF] = gate(vcpi_stub_table[32 + i]);
    vcpi.idt[(vcpi_slave_base + i) & 0xFF] = gate(vcpi_stub_table[40 + i]);
  }
  vcpi.gdtr = {sizeof vcpi_gdt - 1, data + reinterpret_cast<uint32_t>(&vcpi_gdt[0])};
  vcpi.idtr = {sizeof vcpi.idt - 1, data + reinterpret_cast<uint32_t>(&vcpi.idt[0])};
  vcpi.switch_regs = {physical(dir),
                      data + reinterpret_cast<uint32_t>(&vcpi.gdtr),
                      data + reinterpret_cast<uint32_t>(&vcpi.idtr),
                      0,
                      SEL_TSS,
                      reinterpret_cast<uint32_t>(&vcpi_pm_entry),
                      SEL_CODE};
  vcpi_switch_linear = data + reinterpret_cast<uint32_t>(&vcpi.switch_regs);
  vcpi_data_para = dos_data_seg();
  vcpi_code_para = binding_state.mode.real_code_seg;
  dos_vcpi_up();
  binding_state.mode.vcpi_active = true;
  binding_state.mode.protected_mode = true;
  return true;
}
