// The start-up after start.S: the coprocessor check, the DOS handlers for Ctrl+C and critical
// errors, the memory, the argument and environment vectors from the PSP, the static
// constructors, and the call of main.
#include "platform/dos/dos.h"
#include "platform/dos/state.h"
#include "platform/files.h"

int main(int argc, char** argv, char** envp);

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern uint16_t dos_data_segment;  // in the code segment, read through CS
}

namespace {

[[noreturn]] void startup_fail(const char* message) {
  bios_print(message);
  dos_memory_end();
  dos_faults_release();
  mode_leave(0);
}

// True when a coprocessor answers: after FNINIT its status word is 0 and its control word
// reads back 0x037F (masked 0x103F: 0x003F).
bool coprocessor_present() {
  volatile uint16_t status = 0x5A5A, control = 0;
  asm volatile("fninit\n\tfnstsw %0" : "=m"(status));
  if ((status & 0xFF) != 0) return false;
  asm volatile("fnstcw %0" : "=m"(control));
  return (control & 0x103F) == 0x003F;
}

int split_tail(char** argv) {
  uint8_t len = far_read8(binding_state.startup.psp_seg, 0x80);
  if (len > 127) len = 127;
  uint32_t n = 0;
  for (; n < len; ++n) {
    char c = static_cast<char>(far_read8(binding_state.startup.psp_seg, static_cast<uint16_t>(0x81 + n)));
    if (c == '\r' || c == '\n') break;
    binding_state.startup.tail_text[n] = c;
  }
  binding_state.startup.tail_text[n] = 0;
  int argc = 0;
  argv[argc++] = binding_state.startup.empty_arg;
  for (char* p = binding_state.startup.tail_text; *p;) {
    while (*p == ' ' || *p == '\t') *p++ = 0;
    if (!*p) break;
    argv[argc++] = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  argv[argc] = nullptr;
  return argc;
}

// A copy of the environment block (strings up to an empty one) and its vector; null when the
// memory for it cannot be had.
char** copy_environment() {
  uint16_t env = far_read16(binding_state.startup.psp_seg, 0x2C);
  uint32_t bytes = 0, count = 0;
  if (env) {
    while (bytes < 0x7FFF) {
      if (far_read8(env, static_cast<uint16_t>(bytes)) == 0) {
        if (bytes == 0 || far_read8(env, static_cast<uint16_t>(bytes - 1)) == 0) break;
        ++count;
      }
      ++bytes;
    }
  }
  auto* text = static_cast<char*>(dos_alloc_zeroed(bytes + 1));
  auto** vec = static_cast<char**>(dos_alloc_zeroed((count + 1) * sizeof(char*)));
  if (!text || !vec) return nullptr;
  uint32_t k = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    text[i] = static_cast<char>(far_read8(env, static_cast<uint16_t>(i)));
    if (text[i] != 0 && (i == 0 || text[i - 1] == 0) && k < count) vec[k++] = text + i;
  }
  vec[k] = nullptr;
  return vec;
}

// Under a DPMI host: the exceptions taken through the host (their handlers as found are kept
// in binding_state.faults).
constexpr int PM_FAULTS = FaultsState::PM_FAULTS;
constexpr int pm_fault_numbers[PM_FAULTS] = {0, 6, 12, 13, 14};

char hex_digit(uint32_t v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

void dos_faults_install() {
  // Under VCPI the program's own interrupt table takes the exceptions.
  if (mode_vcpi_planned()) return;
  if (mode_protected()) {
    void (*const handlers[PM_FAULTS])() = {dos_pm_fault_0, dos_pm_fault_6, dos_pm_fault_12,
                                           dos_pm_fault_13, dos_pm_fault_14};
    for (int i = 0; i < PM_FAULTS; ++i) {
      binding_state.faults.pm_previous[i] = mode_get_exception(pm_fault_numbers[i]);
      mode_set_exception(pm_fault_numbers[i], mode_here(handlers[i]));
    }
    binding_state.faults.hooked = true;
    return;
  }
  uint16_t cs = dos_code_seg();
  auto at = [cs](void (*f)()) { return far_ptr(cs, static_cast<uint16_t>(reinterpret_cast<uint32_t>(f))); };
  binding_state.faults.previous_int0 = dos_get_vector(0);
  binding_state.faults.previous_int6 = dos_get_vector(6);
  uint32_t previous13 = dos_get_vector(13);
  // The code segment is read-only to C++ (its data lives in DS): store through CS explicitly.
  asm volatile("movl %0, %%cs:dos_previous_int13" : : "r"(previous13) : "memory");
  dos_set_vector(0, at(dos_fault_0));
  dos_set_vector(6, at(dos_fault_6));
  dos_set_vector(13, at(dos_fault_13));
  binding_state.faults.hooked = true;
}

void dos_faults_release() {
  if (!binding_state.faults.hooked) return;
  if (mode_protected()) {
    for (int i = 0; i < PM_FAULTS; ++i)
      mode_set_exception(pm_fault_numbers[i], binding_state.faults.pm_previous[i]);
    binding_state.faults.hooked = false;
    return;
  }
  uint32_t previous13;
  asm volatile("movl %%cs:dos_previous_int13, %0" : "=r"(previous13));
  dos_set_vector(0, binding_state.faults.previous_int0);
  dos_set_vector(6, binding_state.faults.previous_int6);
  dos_set_vector(13, previous13);
  binding_state.faults.hooked = false;
}

// A segment limit exceeded while the 4 GB limits are in use means something (a memory manager
// or disk cache in protected mode) reset them: reload and run the instruction again. Every
// other exception, or a limit fault that does not go away, ends the program: a message straight
// to the screen, then the end of the process, which gives the vectors and the memory back.
extern "C" void dos_fault(uint32_t vector) {
  if (vector == 13 && !mode_protected() && dos_far_memory() && ++binding_state.faults.limit_reloads < 1000) {
    dos_limits_refresh();
    return;
  }
  char text[] = "\nProcessor exception 00\n";
  text[21] = hex_digit(vector >> 4);
  text[22] = hex_digit(vector);
  bios_print(text);
  dos_exit(1);
}

uint16_t dos_data_seg() {
  uint16_t v;
  asm volatile("movw %%cs:dos_data_segment, %0" : "=r"(v));
  return v;
}

extern "C" [[noreturn]] void dos_start(uint32_t psp) {
  binding_state.startup.psp_seg = static_cast<uint16_t>(psp);
  mode_init();
  if (!coprocessor_present()) startup_fail("Math coprocessor not present\n");
  asm volatile("fninit");
  // The way into memory: a DPMI host that takes a 32-bit client, else a VCPI server (entered
  // once the memory is known), else real mode. In virtual-8086 mode with neither nothing
  // beyond conventional memory can be reached.
  if (!mode_dpmi_enter() && dos_virtual_8086() && !mode_vcpi_available())
    startup_fail("Could not allocate required memory\n");
  uint16_t cs = dos_real_code_seg();
  dos_set_vector(0x23, far_ptr(cs, static_cast<uint16_t>(reinterpret_cast<uint32_t>(&dos_break_handler))));
  dos_set_vector(0x24, far_ptr(cs, static_cast<uint16_t>(reinterpret_cast<uint32_t>(&dos_critical_handler))));
  dos_faults_install();
  if (!dos_memory_start()) startup_fail("Could not allocate required memory\n");
  int argc = split_tail(binding_state.startup.argv_words);
  char** envp = copy_environment();
  if (!envp) startup_fail("Could not allocate required memory\n");
  for (void (**f)() = __init_array_start; f != __init_array_end; ++f) (*f)();
  dos_exit(main(argc, binding_state.startup.argv_words, envp));
}
