/*
 * Puts a countdown in front of the file and directory calls of the native services. A call whose
 * countdown runs out returns its failure value, the others go through to the native function. The
 * counters are shared by the whole process, and faults take effect once fault_inject has bound the
 * wrapping record.
 */
#include "support/faults.h"

#include "platform/system.h"

namespace {

int countdown[FAULT_OP_COUNT] = {};
bool sticky[FAULT_OP_COUNT] = {};
bool fired[FAULT_OP_COUNT] = {};

// True when the armed fault for op fires on this call.
bool fires(FaultOp op) {
  if (fired[op]) return true;
  int& n = countdown[op];
  if (n <= 0) return false;
  // With nth = 3 two calls take the count to 2 and 1 and pass, the third reaches 0 and fails.
  // Later calls see 0 and pass, unless sticky has set fired.
  if (--n > 0) return false;
  if (sticky[op]) fired[op] = true;
  return true;
}

const SystemServices& real() { return *platform_native_system(); }

PlatFile* f_open(const char* path, const char* mode) {
  return fires(FAULT_OPEN) ? nullptr : real().file_open(path, mode);
}
size_t f_read(PlatFile* f, void* buf, size_t n) { return fires(FAULT_READ) ? 0 : real().file_read(f, buf, n); }
size_t f_write(PlatFile* f, const void* buf, size_t n) {
  return fires(FAULT_WRITE) ? 0 : real().file_write(f, buf, n);
}
int f_close(PlatFile* f) {
  // The file is really closed even when a failure is reported, so the handle does not leak.
  int r = real().file_close(f);
  return fires(FAULT_CLOSE) ? -1 : r;
}
int f_sync(PlatFile* f) {
  if (fires(FAULT_SYNC)) return -1;
  return real().file_sync ? real().file_sync(f) : 0;
}
int f_dir_sync(const char* path) {
  // Shares one countdown with f_sync, so file and directory syncs are counted together.
  if (fires(FAULT_SYNC)) return -1;
  return real().dir_sync ? real().dir_sync(path) : 0;
}
int f_mkdir(const char* path) { return fires(FAULT_MKDIR) ? -1 : real().dir_make(path); }
int f_chdir(const char* path) { return fires(FAULT_CHDIR) ? -1 : real().dir_change(path); }
int f_chdir_no_link(const char* path) {
  if (fires(FAULT_CHDIR)) return -1;
  return real().dir_change_no_link ? real().dir_change_no_link(path) : real().dir_change(path);
}

SystemServices wrapped() {
  SystemServices s = real();
  s.name = "faults";
  s.file_open = f_open;
  s.file_read = f_read;
  s.file_write = f_write;
  s.file_close = f_close;
  s.file_sync = f_sync;
  s.dir_sync = f_dir_sync;
  s.dir_make = f_mkdir;
  s.dir_change = f_chdir;
  s.dir_change_no_link = f_chdir_no_link;
  return s;
}
const SystemServices faulty = wrapped();

}  // namespace

void fault_inject(FaultOp op, int nth, FaultMode mode) {
  if (op < 0 || op >= FAULT_OP_COUNT) return;
  system_bind(&faulty);
  countdown[op] = nth < 0 ? 0 : nth;
  sticky[op] = mode == FAULT_FROM_THEN_ON;
  fired[op] = false;
}
