// The POSIX system services: the record of them, the console's text streams and the end of
// the process.
#include "platform/posix/posix.h"
#include "platform/posix/state.h"
#include "platform/posix/terminal.h"
#include "platform/system.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// ---- Console text streams ----

constexpr ConsoleState& console = binding_state.console;
using ConBuffer = ConsoleState::Buffer;

ConBuffer& con_of(ConStream s) { return console.buffers[s == CON_ERR ? 2 : 1]; }

void write_fd_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Where the error stream is copied when it is not the terminal itself, so that its messages
// and the key prompt are seen by whoever sits at the terminal: standard output when that is
// the terminal, else the controlling terminal; -1 for none.
int error_copy_fd() {
  int& fd = console.error_copy;
  if (fd != -2) return fd;
  fd = -1;
  if (isatty(STDERR_FILENO)) return fd;
  if (isatty(STDOUT_FILENO)) return fd = STDOUT_FILENO;
  if (isatty(STDIN_FILENO)) fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return fd;
}

void posix_con_flush(ConStream s) {
  ConBuffer& b = con_of(s);
  if (b.pending.empty()) return;
  write_fd_all(s == CON_ERR ? STDERR_FILENO : STDOUT_FILENO, b.pending.data(), b.pending.size());
  int copy = s == CON_ERR ? error_copy_fd() : -1;
  if (copy >= 0) {
    // The terminal may be in raw mode: lines end in CR LF there.
    std::string shown;
    for (char c : b.pending) {
      if (c == '\n') shown += '\r';
      shown += c;
    }
    write_fd_all(copy, shown.data(), shown.size());
  }
  b.pending.clear();
}

void posix_con_write(ConStream s, const char* text, size_t len) {
  ConBuffer& b = con_of(s);
  if (b.tty < 0) b.tty = isatty(s == CON_ERR ? STDERR_FILENO : STDOUT_FILENO) ? 1 : 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '\n') {
      // A terminal gets CR LF even while the keyboard has it in raw mode.
      if (b.tty) b.pending.push_back('\r');
      b.pending.push_back('\n');
      posix_con_flush(s);
    } else {
      b.pending.push_back(c);
    }
  }
}

void posix_process_end(int code) {
  posix_con_flush(CON_OUT);
  posix_con_flush(CON_ERR);
  // Whatever still holds the terminal gives it back (nothing when it was given back already).
  term_leave_all();
  _exit(code & 0xFF);
}

const SystemServices posix_services = {
    .name = "posix",
    .file_open = posix_file_open,
    .file_seek = posix_file_seek,
    .file_tell = posix_file_tell,
    .file_read = posix_file_read,
    .file_write = posix_file_write,
    .file_close = posix_file_close,
    .file_delete = posix_file_delete,
    .dir_change = posix_dir_change,
    .dir_make = posix_dir_make,
    .con_write = posix_con_write,
    .con_flush = posix_con_flush,
    .memory_alloc_zeroed = posix_memory_alloc_zeroed,
    .memory_free = posix_memory_free,
    .process_end = posix_process_end,
    .file_sync = posix_file_sync,
    .dir_sync = posix_dir_sync,
    .dir_change_no_link = posix_dir_change_no_link,
};

}  // namespace

const SystemServices* platform_native_system() { return &posix_services; }
