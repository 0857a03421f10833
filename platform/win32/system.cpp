// The Windows system services: the record of files, directories, memory blocks, the console
// streams and the end of the process. The streams are written here, through the standard
// handles; the rest comes from files.cpp and memory.cpp.
#include <windows.h>

#include <string>

#include "platform/system.h"
#include "platform/win32/state.h"
#include "platform/win32/win32.h"

namespace {

// The text of the stream not yet handed to its handle.
std::string& pending_of(ConStream s) {
  return s == CON_ERR ? binding_state.streams.err : binding_state.streams.out;
}

void win_con_flush(ConStream s) {
  std::string& pending = pending_of(s);
  if (pending.empty()) return;
  HANDLE h = GetStdHandle(s == CON_ERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  const char* p = pending.data();
  size_t left = pending.size();
  while (h && h != INVALID_HANDLE_VALUE && left > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(left), &n, nullptr) || n == 0) break;
    p += n;
    left -= n;
  }
  pending.clear();
}

void win_con_write(ConStream s, const char* text, size_t len) {
  std::string& pending = pending_of(s);
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\n') {
      // A Windows text stream: every line ends in CR LF, on the console or redirected.
      pending += "\r\n";
      win_con_flush(s);
    } else {
      pending += text[i];
    }
  }
}

void win_process_end(int code) {
  win_con_flush(CON_OUT);
  win_con_flush(CON_ERR);
  ExitProcess(static_cast<UINT>(code & 0xFF));
}

const SystemServices win_services = {
    .name = "win32",
    .file_open = win_file_open,
    .file_seek = win_file_seek,
    .file_tell = win_file_tell,
    .file_read = win_file_read,
    .file_write = win_file_write,
    .file_close = win_file_close,
    .file_delete = win_file_delete,
    .dir_change = win_dir_change,
    .dir_make = win_dir_make,
    .con_write = win_con_write,
    .con_flush = win_con_flush,
    .memory_alloc_zeroed = win_memory_alloc_zeroed,
    .memory_free = win_memory_free,
    .process_end = win_process_end,
    .file_sync = win_file_sync,
    // No dir_sync: files are flushed as they are closed.
    .dir_change_no_link = win_dir_change_no_link,
};

}  // namespace

const SystemServices* platform_native_system() { return &win_services; }
