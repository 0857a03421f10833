// The DOS program's access to the machine: real-mode interrupts, far calls, ports and memory
// outside the data segment. Pointers in C++ are 32-bit offsets from the data segment's base.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dos/state.h"
#include "platform/files.h"

// Registers for dos_int and dos_far_call (layout fixed by start.S).
struct DosRegs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  uint16_t ds, es;
  uint16_t flags;
};
static_assert(offsetof(DosRegs, ds) == 28 && offsetof(DosRegs, flags) == 32);

constexpr uint16_t FLAG_CARRY = 0x0001;

extern "C" {
// Runs real-mode interrupt `vector` with *r (its DS and ES too; zero means the data segment).
void dos_int(int vector, DosRegs* r);
// Far call (segment:offset in target) with *r, DS and ES unchanged.
void dos_far_call(uint32_t target, DosRegs* r);
// 4 GB limits for the data segment registers; 0 in virtual-8086 mode.
int dos_unreal_enable(uint32_t gdt_linear);
extern uint64_t dos_gdt[2];
// Glue entered by the interrupt vectors (not callable from C++).
void kbd_interrupt_entry();
void dos_break_handler();
void dos_critical_handler();
void dos_fault_0();
void dos_fault_6();
void dos_fault_13();
extern uint32_t dos_previous_int13;  // in the code segment
// Protected-mode glue (32-bit frames) and the host services.
void kbd_pm_entry();
void dos_pm_fault_0();
void dos_pm_fault_6();
void dos_pm_fault_12();
void dos_pm_fault_13();
void dos_pm_fault_14();
void dos_rm_halt();
int dos_dpmi_enter(uint32_t entry, uint32_t private_seg);
void dos_int31(DosRegs* r);
// VCPI glue (start.S).
void dos_vcpi_up();
void dos_vcpi_down_call(void (*fn)(uint32_t, DosRegs*), uint32_t a, DosRegs* r);
void vcpi_pm_entry();
void kbd_vcpi_entry();
extern uint64_t vcpi_gdt[8];
extern uint16_t vcpi_stub_table[48];
extern uint32_t vcpi_switch_linear;
extern uint32_t vcpi_server_entry;  // its offset; the selector follows
extern uint16_t vcpi_data_para, vcpi_code_para;
extern uint8_t vcpi_master_base, vcpi_slave_base;
}

// ---- Mode services (mode.cpp): one set for real mode and for a DPMI client ----
void mode_init();
// Enters protected mode as a 32-bit client when a DPMI host takes one.
bool mode_dpmi_enter();
bool mode_protected();
// A VCPI server (int 67h DE00h) in virtual-8086 mode: the way in when there is no DPMI host.
bool mode_vcpi_available();
bool mode_vcpi_planned();
bool mode_vcpi();
// Builds the tables (the block at linear, if any, mapped where it lies) and enters.
bool mode_vcpi_enter(uint32_t linear, uint32_t bytes);
// A real-mode interrupt or far call with the registers of r (segments are real-mode values).
void mode_real_int(int vector, DosRegs& r);
void mode_real_far_call(uint32_t target, DosRegs& r);
void mode_halt();
bool mode_alloc_largest(uint32_t& linear, uint32_t& bytes);
void mode_free();
PmVector mode_get_pm_vector(int n);
void mode_set_pm_vector(int n, PmVector v);
PmVector mode_get_exception(int n);
void mode_set_exception(int n, PmVector v);
PmVector mode_here(void (*f)());
[[noreturn]] void mode_leave(int code);
// The real-mode paragraph of the code segment (CS is a selector in protected mode).
uint16_t dos_real_code_seg();
// Whether a protected-mode host runs DOS in virtual-8086 mode (the PE bit of the status word).
inline bool dos_virtual_8086() {
  uint16_t msw;
  asm volatile("smsw %0" : "=r"(msw));
  return !mode_protected() && (msw & 1);
}

// The data segment (DS = ES = SS) and its linear base.
uint16_t dos_data_seg();
inline uint32_t dos_data_base() { return static_cast<uint32_t>(dos_data_seg()) << 4; }
// The code segment.
inline uint16_t dos_code_seg() {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// Runs interrupt `vector` with the data segment in DS and ES unless *r names others.
void dos_call(int vector, DosRegs& r);
// Int 21h function ah with the given registers; returns false when DOS sets the carry flag.
bool dos21(DosRegs& r);

inline uint8_t port_in8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void port_out8(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// Memory by segment and offset through FS (which the compiler never uses), reachable without
// 4 GB limits: the BIOS data area, the interrupt table, the PSP and the environment.
// Under a DPMI host or VCPI FS takes the flat selector and the linear address instead.
// The segment register's value for seg:off, with the offset to use in it.
inline uint16_t far_segment(uint16_t seg, uint16_t off, uint32_t& at) {
  uint16_t flat = binding_state.mode.flat_selector;
  at = flat ? uint32_t{seg} * 16 + off : off;
  return flat ? flat : seg;
}
inline uint8_t far_read8(uint16_t seg, uint16_t off) {
  uint8_t v;
  uint32_t a;
  uint16_t s = far_segment(seg, off, a);
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(s), "r"(a) : "memory");
  return v;
}
inline uint16_t far_read16(uint16_t seg, uint16_t off) {
  uint16_t v;
  uint32_t a;
  uint16_t s = far_segment(seg, off, a);
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(s), "r"(a) : "memory");
  return v;
}
inline void far_write16(uint16_t seg, uint16_t off, uint16_t v) {
  uint32_t a;
  uint16_t s = far_segment(seg, off, a);
  asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%2)" : : "r"(s), "r"(v), "r"(a) : "memory");
}
// Copies bytes from the data segment to seg:off (off + bytes within 64 KB).
inline void far_copy_out(uint16_t seg, uint16_t off, const void* src, uint32_t bytes) {
  uint32_t s = reinterpret_cast<uint32_t>(src);
  uint32_t d;
  uint16_t es = far_segment(seg, off, d);
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb (%%esi), %%es:(%%edi)\n\tpopw %%es"
               : "+S"(s), "+D"(d), "+c"(bytes)
               : "r"(es)
               : "memory");
}

// Interrupt flag: saved and cleared, then given back.
inline uint16_t irq_save() {
  uint16_t f;
  asm volatile("pushf\n\tpopw %0\n\tcli" : "=r"(f) : : "memory");
  return f;
}
inline void irq_restore(uint16_t f) { asm volatile("pushw %0\n\tpopf" : : "r"(f) : "memory", "cc"); }

// Interrupt vectors through DOS (functions 35h and 25h).
uint32_t dos_get_vector(int n);
void dos_set_vector(int n, uint32_t seg_off);
inline uint32_t far_ptr(uint16_t seg, uint16_t off) { return (uint32_t{seg} << 16) | off; }

// Text straight to the display at the cursor through the BIOS (a line feed is followed by a
// carriage return), bypassing the console streams.
void bios_print(const char* text);

// Memory (memory.cpp): set up at start, given back at the end.
// Whether 32-bit offsets beyond the data segment's 64 KB are usable (4 GB limits in place).
bool dos_far_memory();
// Reloads the 4 GB limits after a call that may have left protected mode behind it.
void dos_limits_refresh();
// Obtains the heap; false when not even the start-up's own needs can be met.
bool dos_memory_start();
void dos_memory_end();
void* dos_alloc_zeroed(size_t bytes);
void dos_free(void* block);

// Ends the process: the console streams flushed, keyboard, memory and vectors given back.
[[noreturn]] void dos_exit(int code);

// A near pointer as the 16-bit offset DOS takes with the data segment (within its first 64 KB).
inline uint32_t offset_of(const void* p) { return reinterpret_cast<uint32_t>(p); }

// The BIOS data area (segment 0x40).
constexpr uint16_t BIOS_DATA = 0x40;

// ---- The pieces binding.cpp gathers into the PlatformBinding record ----
// The display (display.cpp): BIOS video and the colour text memory.
int dos_display_init();
void dos_display_restore();
void dos_display_present(const uint16_t* cells, int col, int row, int visible);
uint16_t* dos_display_memory();
// The keyboard interrupt, the wait and the key read (input.cpp).
int dos_input_install();
void dos_input_uninstall();
void dos_input_wait();
int dos_input_read_key();
void dos_input_flush();
// The interrupt 33h mouse driver (input.cpp).
int dos_mouse_button_count();
int dos_mouse_poll(int* x, int* y);
void dos_mouse_move(int x, int y);
void dos_mouse_show();
void dos_mouse_hide();

// ---- The pieces system.cpp gathers into the SystemServices record ----
// Files and directories (files.cpp).
PlatFile* dos_file_open(const char* path, const char* mode);
int dos_file_seek(PlatFile* f, int64_t offset, FileWhence whence);
int64_t dos_file_tell(PlatFile* f);
size_t dos_file_read(PlatFile* f, void* buf, size_t bytes);
size_t dos_file_write(PlatFile* f, const void* buf, size_t bytes);
int dos_file_close(PlatFile* f);
int dos_file_sync(PlatFile* f);
int dos_file_delete(const char* path);
int dos_dir_sync(const char* path);
int dos_dir_change(const char* path);
int dos_dir_make(const char* path);

// The processor exception handlers (startup.cpp): attached at start, detached at the end.
void dos_faults_install();
void dos_faults_release();

// The keyboard binding's safety net at the end of the process (input.cpp).
void dos_input_release();
