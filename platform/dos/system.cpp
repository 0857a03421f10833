// The system services on DOS: the record of files, directories (files.cpp), the console and
// memory (memory.cpp), the console streams through int 21h, the end of the process, and the
// DOS and BIOS calls the folder's pieces share.
#include "platform/dos/dos.h"
#include "platform/dos/state.h"
#include "platform/system.h"

namespace {

// Console streams: handles 1 and 2, each with a buffer handed over at every line end.

ConBuffer& buffer_of(ConStream s) {
  return s == CON_ERR ? binding_state.console.err : binding_state.console.out;
}

void con_hand_over(ConStream s) {
  ConBuffer& b = buffer_of(s);
  uint32_t at = 0;
  while (at < b.len) {
    DosRegs r{};
    r.eax = 0x4000;
    r.ebx = s == CON_ERR ? 2 : 1;
    r.ecx = b.len - at;
    r.edx = offset_of(b.text + at);
    if (!dos21(r) || (r.eax & 0xFFFF) == 0) break;
    at += r.eax & 0xFFFF;
  }
  b.len = 0;
}

void con_add(ConStream s, char c) {
  ConBuffer& b = buffer_of(s);
  if (b.len == sizeof b.text) con_hand_over(s);
  b.text[b.len++] = c;
}

void dos_con_write(ConStream s, const char* text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    // Text streams: a line feed reaches the device as CR LF, and the line is handed over.
    if (text[i] == '\n') {
      con_add(s, '\r');
      con_add(s, '\n');
      con_hand_over(s);
    } else {
      con_add(s, text[i]);
    }
  }
}

void dos_con_flush(ConStream s) { con_hand_over(s); }

[[noreturn]] void dos_process_end(int code) { dos_exit(code); }

const SystemServices dos_services = {
    .name = "dos",
    .file_open = dos_file_open,
    .file_seek = dos_file_seek,
    .file_tell = dos_file_tell,
    .file_read = dos_file_read,
    .file_write = dos_file_write,
    .file_close = dos_file_close,
    .file_delete = dos_file_delete,
    .dir_change = dos_dir_change,
    .dir_make = dos_dir_make,
    .con_write = dos_con_write,
    .con_flush = dos_con_flush,
    .memory_alloc_zeroed = dos_alloc_zeroed,
    .memory_free = dos_free,
    .process_end = dos_process_end,
    .file_sync = dos_file_sync,
    .dir_sync = dos_dir_sync,
};

}  // namespace

const SystemServices* platform_native_system() { return &dos_services; }

[[noreturn]] void dos_exit(int code) {
  con_hand_over(CON_OUT);
  con_hand_over(CON_ERR);
  // Whatever way the program ends, the keyboard interrupt and the memory go back.
  dos_input_release();
  dos_memory_end();
  dos_faults_release();
  mode_leave(code);
}


void dos_call(int vector, DosRegs& r) {
  if (r.ds == 0) r.ds = dos_data_seg();
  if (r.es == 0) r.es = dos_data_seg();
  mode_real_int(vector, r);
}

bool dos21(DosRegs& r) {
  dos_call(0x21, r);
  // A disk cache or memory manager working during the call may have left protected mode
  // with the limits back at 64 KB.
  dos_limits_refresh();
  return (r.flags & FLAG_CARRY) == 0;
}

uint32_t dos_get_vector(int n) {
  DosRegs r{};
  r.eax = 0x3500 | (n & 0xFF);
  dos21(r);
  return far_ptr(r.es, static_cast<uint16_t>(r.ebx));
}

void dos_set_vector(int n, uint32_t seg_off) {
  DosRegs r{};
  r.eax = 0x2500 | (n & 0xFF);
  r.ds = static_cast<uint16_t>(seg_off >> 16);
  r.edx = seg_off & 0xFFFF;
  dos21(r);
}

void bios_print(const char* text) {
  for (; *text; ++text) {
    DosRegs r{};
    r.eax = 0x0E00 | static_cast<uint8_t>(*text);
    r.ebx = 0x0007;
    dos_call(0x10, r);
    if (*text == '\n') {
      r = {};
      r.eax = 0x0E0D;
      r.ebx = 0x0007;
      dos_call(0x10, r);
    }
  }
}
