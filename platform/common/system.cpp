/*
 * Sends file, directory, console, memory and process calls through one bound table of function
 * pointers, or through a failing fallback table while none is bound. The file wrappers settle null
 * handles and empty transfers themselves, so the table's functions need not test for them, and
 * they turn record counts into bytes and back. The formatted console output is built on the plain
 * write.
 */
#include "platform/system.h"

#include <cstdarg>
#include <cstring>

#include "platform/memory.h"

namespace {
const SystemServices* bound = nullptr;

// What an unbound seam does: every operation fails, the console is silent.
PlatFile* none_open(const char*, const char*) { return nullptr; }
int none_seek(PlatFile*, int64_t, FileWhence) { return -1; }
int64_t none_tell(PlatFile*) { return -1; }
size_t none_read(PlatFile*, void*, size_t) { return 0; }
size_t none_write(PlatFile*, const void*, size_t) { return 0; }
int none_close(PlatFile*) { return -1; }
int none_path(const char*) { return -1; }
void none_con_write(ConStream, const char*, size_t) {}
void none_con_flush(ConStream) {}
void* none_alloc(size_t) { return nullptr; }
void none_free(void*) {}
void none_end(int) {
  for (;;) __builtin_trap();
}
// The two sync entries and dir_change_no_link are left out and stay null; their wrappers test for
// that before calling.
const SystemServices unbound = {
    .name = "none",
    .file_open = none_open,
    .file_seek = none_seek,
    .file_tell = none_tell,
    .file_read = none_read,
    .file_write = none_write,
    .file_close = none_close,
    .file_delete = none_path,
    .dir_change = none_path,
    .dir_make = none_path,
    .con_write = none_con_write,
    .con_flush = none_con_flush,
    .memory_alloc_zeroed = none_alloc,
    .memory_free = none_free,
    .process_end = none_end,
};
}  // namespace

// Keeps only the pointer, so the record must outlive its use. Null goes back to the fallback
// table.
void system_bind(const SystemServices* services) { bound = services; }
const SystemServices& system_services() { return bound ? *bound : unbound; }

PlatFile* file_open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return system_services().file_open(path, mode);
}
int file_seek(PlatFile* f, int64_t offset, FileWhence whence) {
  return f ? system_services().file_seek(f, offset, whence) : -1;
}
int64_t file_tell(PlatFile* f) { return f ? system_services().file_tell(f) : -1; }

size_t file_read(void* buf, size_t rec_size, size_t count, PlatFile* f) {
  if (!f || !buf || rec_size == 0 || count == 0) return 0;
  // Dividing keeps the test itself from wrapping, so the product below fits in size_t.
  if (count > SIZE_MAX / rec_size) return 0;
  // Whole records only: 10 bytes read in records of 4 count as 2.
  return system_services().file_read(f, buf, rec_size * count) / rec_size;
}

size_t file_write(const void* buf, size_t size, size_t count, PlatFile* f) {
  if (!f) return 0;
  // Nothing to write counts as full success, even with a null buf, and the table is not called.
  if (size == 0 || count == 0) return count;
  if (!buf || count > SIZE_MAX / size) return 0;
  return system_services().file_write(f, buf, size * count) / size;
}

int file_close(PlatFile* f) { return f ? system_services().file_close(f) : 0; }
int dir_sync(const char* path) {
  const SystemServices& s = system_services();
  // A table without this entry reports success.
  return s.dir_sync ? s.dir_sync(path) : 0;
}
int file_sync(PlatFile* f) {
  if (!f) return -1;
  const SystemServices& s = system_services();
  return s.file_sync ? s.file_sync(f) : 0;
}
int file_delete(const char* path) { return path ? system_services().file_delete(path) : -1; }
int dir_change(const char* path) { return path ? system_services().dir_change(path) : -1; }
int dir_change_no_link(const char* path) {
  if (!path) return -1;
  const SystemServices& s = system_services();
  return s.dir_change_no_link ? s.dir_change_no_link(path) : s.dir_change(path);
}
int dir_make(const char* path) { return path ? system_services().dir_make(path) : -1; }

void con_write(ConStream s, const char* text, size_t len) {
  if (text) system_services().con_write(s, text, len);
}
void con_flush(ConStream s) { system_services().con_flush(s); }
void con_puts(ConStream s, const char* text) {
  if (text) con_write(s, text, std::strlen(text));
}
void con_putc(ConStream s, char c) { con_write(s, &c, 1); }

// Knows %s and %% only; another % sequence is printed as it stands and takes no argument. "a%sb"
// with "X" goes out as "a", "X", "b".
void con_printf(ConStream s, const char* fmt, ...) {
  if (!fmt) return;
  va_list ap;
  va_start(ap, fmt);
  // Literal stretches go out as they are, each argument in one piece.
  const char* run = fmt;
  for (const char* p = fmt; *p; ++p) {
    // A lone % at the end is literal: p[1] is then the terminator, still inside the string.
    if (p[0] != '%' || (p[1] != 's' && p[1] != '%')) continue;
    con_write(s, run, static_cast<size_t>(p - run));
    if (p[1] == 's') {
      const char* arg = va_arg(ap, const char*);
      con_puts(s, arg ? arg : "(null)");
    } else {
      con_write(s, "%", 1);
    }
    // Steps onto the second character and the loop steps past it, so "%%s" prints "%s" and takes
    // no argument.
    ++p;
    run = p + 1;
  }
  con_write(s, run, std::strlen(run));
  va_end(ap);
}

void process_end(int code) {
  // Keeps the low 8 bits: 256 ends as 0, -1 as 255.
  system_services().process_end(code & 0xFF);
  // Reached only if the table's function returns; callers such as fatal_error count on not getting
  // control back.
  for (;;) __builtin_trap();
}

void* memory_alloc_zeroed(size_t bytes) { return system_services().memory_alloc_zeroed(bytes); }
void memory_free(void* block) {
  if (block) system_services().memory_free(block);
}
