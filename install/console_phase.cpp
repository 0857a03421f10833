// The console phase: the archive is loaded behind a progress bar on standard output, a key
// aborts, and every way the loading can fail becomes its message and exit here.
#include "archive/archive.h"
#include "input/keyboard.h"
#include "install/stages.h"
#include "platform/fatal.h"
#include "platform/files.h"

namespace {

// The empty bar, then back to the first space inside the brackets; keys typed before the
// loading starts do not abort it.
void draw_empty_bar(void*, int32_t full_chunks, bool partial) {
  con_puts(CON_OUT, "Loading [");
  for (int32_t i = 0; i < full_chunks; ++i) con_putc(CON_OUT, ' ');
  if (partial) con_putc(CON_OUT, ' ');
  con_puts(CON_OUT, "]\rLoading [");
  con_flush(CON_OUT);
  kbd_flush();
}

void draw_dot(void*) {
  con_putc(CON_OUT, '.');
  con_flush(CON_OUT);
}

void close_bar(void*) { con_puts(CON_OUT, "]\n"); }

bool key_pressed(void*) { return kbd_get() != 0; }

}  // namespace

void archive_failure_exit(LoadResult result, const char* archive_file) {
  switch (result) {
    case LOAD_CANNOT_OPEN:
      con_printf(CON_ERR, "Error: Could not open installation archive file '%s'\n", archive_file);
      fatal_error(nullptr, 1);
    case LOAD_INVALID:
      con_printf(CON_ERR, "Error: Invalid installation archive file '%s'\n", archive_file);
      fatal_error(nullptr, 1);
    case LOAD_CANNOT_READ: fatal_error("\nError: Could not read installation archive file", 1);
    case LOAD_USER_ABORT: fatal_error("\nUser abort", 0);
    case LOAD_CORRUPT: fatal_error("\nError: Installation archive file is corrupt", 1);
    case LOAD_OK: break;
  }
  // Not a failure: a caller's fault, ended as a failed run rather than carried on.
  fatal_error(nullptr, 1);
}

InstallArchive load_installation_archive(const char* archive_file) {
  const LoadProgress bar{nullptr, draw_empty_bar, draw_dot, close_bar, key_pressed};
  InstallArchive archive{};
  LoadResult r = load_archive(archive_file, bar, &archive);
  if (r != LOAD_OK) archive_failure_exit(r, archive_file);
  return archive;
}
