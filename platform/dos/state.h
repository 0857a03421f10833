// The DOS binding's one state record: what each piece of platform/dos/ keeps between calls,
// one sub-record per piece, in the single object binding_state (binding.cpp).
//
// Every member starts at zero: the record is constant-initialized to zeros, so it lies in the
// bss, which start.S clears before any C++ runs, and no constructor order matters. A member
// with a non-zero start would move the whole record, its buffers too, into the file.
#pragma once

// start.S writes the flat selector at each VCPI mode switch, by the record's symbol and this
// offset (checked against the record below).
#define BINDING_STATE_FLAT_SELECTOR 0

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

// A protected-mode interrupt or exception vector.
struct PmVector {
  uint32_t offset;
  uint16_t selector;
};

// The mode services (mode.cpp).
struct ModeState {
  // Under a DPMI host or VCPI: a selector of base 0 and 4 GB limit for segment:offset memory;
  // else 0. First in the record: start.S sets and clears it on VCPI mode switches.
  uint16_t flat_selector = 0;
  bool protected_mode = false;
  bool vcpi_active = false;  // protected mode through VCPI rather than a DPMI host
  bool vcpi_planned = false;
  uint16_t real_code_seg = 0;
  uint16_t data_selector = 0;
  uint32_t dpmi_handle = 0;
  // The code and data segments, locked against paging under a DPMI host.
  uint32_t locked_base = 0, locked_bytes = 0;
};

// The tables of protected mode through VCPI (mode.cpp).
struct [[gnu::packed]] TableRegister {
  uint16_t limit;
  uint32_t base;
};
struct [[gnu::packed]] SwitchRegs {
  uint32_t cr3, gdtr_linear, idtr_linear;
  uint16_t ldtr, tr;
  uint32_t eip;
  uint16_t cs;
};
struct VcpiState {
  alignas(8) uint64_t idt[256] = {};
  alignas(16) uint8_t tss[104] = {};
  TableRegister gdtr{}, idtr{};
  SwitchRegs switch_regs{};
};

// The display (display.cpp).
struct DisplayState {
  static constexpr int CELLS = 80 * 25;
  bool up = false;
  uint8_t recorded_rows_minus_1 = 0;
  uint16_t recorded_cursor = 0;
  // The cursor as last set; display_init sets them before the first presentation.
  int shown_col = 0, shown_row = 0, shown_visible = 0;
  // Without 4 GB limits the text memory lies out of reach of ordinary pointers; the screen then
  // keeps its own cells and each presentation copies the changed run out through a segment.
  bool direct_memory = false;
  uint16_t shadow[CELLS] = {};
};

// The keyboard interrupt (input.cpp).
struct InputState {
  uint32_t saved_vector = 0;
  PmVector saved_pm_vector{};
  bool hooked = false;
};

// The mouse driver (input.cpp).
struct MouseState {
  bool present = false;
  // The button bits the last poll reported, and whether they differ from the driver's state.
  // Function 3 gives only the state at the moment of the call, so a press and release that both
  // came between two polls are found in the driver's press and release counts: that poll
  // reports the button held where it was pressed, and the next one (due at once) the release.
  int reported_buttons = 0;
  bool change_due = false;
};

// An open file: its DOS handle, in the fixed table of files.cpp.
struct PlatFile {
  uint16_t handle;
  bool open;
};

// Files and directories (files.cpp).
struct FilesState {
  static constexpr int MAX_FILES = 16;
  static constexpr uint32_t BOUNCE_BYTES = 16 * 1024;
  PlatFile table[MAX_FILES] = {};
  // DOS paths: at most 127 characters; "/" is taken as "\".
  char path_buf[128] = {};
  // Transfers to or from blocks beyond the data segment's first 64 KB go through here.
  alignas(16) uint8_t bounce[BOUNCE_BYTES] = {};
};

// The console streams, handles 1 and 2 (system.cpp).
struct ConBuffer {
  char text[256];
  uint32_t len;
};
struct ConsoleState {
  ConBuffer out{}, err{};
};

// Memory blocks (memory.cpp).
struct Arena {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
};
struct MemoryState {
  static constexpr uint32_t NEAR_HEAP_BYTES = 12 * 1024;
  alignas(16) uint8_t near_heap[NEAR_HEAP_BYTES] = {};
  Arena arenas[2] = {};
  bool far_memory = false;
  uint32_t xms_entry = 0;  // far address of the XMS driver
  uint16_t xms_handle = 0;
  bool xms_locked = false;
  bool a20_enabled = false;
  uint16_t dos_block_seg = 0;  // conventional block, when there is no XMS
};

// The start-up's argument vector (startup.cpp).
struct StartupState {
  uint16_t psp_seg = 0;
  // Command tail at PSP:80h: a length byte, then at most 127 characters up to CR or LF.
  char tail_text[128] = {};
  char empty_arg[1] = {};
  char* argv_words[66] = {};
};

// The processor exception handlers (startup.cpp): the vectors as found, given back at the end.
struct FaultsState {
  static constexpr int PM_FAULTS = 5;
  uint32_t previous_int0 = 0, previous_int6 = 0;
  bool hooked = false;
  PmVector pm_previous[PM_FAULTS] = {};
  uint32_t limit_reloads = 0;
};

struct BindingState {
  ModeState mode;
  VcpiState vcpi;
  DisplayState display;
  InputState input;
  MouseState mouse;
  FilesState files;
  ConsoleState console;
  MemoryState memory;
  StartupState startup;
  FaultsState faults;
};
static_assert(offsetof(BindingState, mode) + offsetof(ModeState, flat_selector) == BINDING_STATE_FLAT_SELECTOR);

// Also reached by symbol from start.S (binding_state + BINDING_STATE_FLAT_SELECTOR).
extern BindingState binding_state;
#endif
