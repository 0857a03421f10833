// The console phase: the archive is loaded behind a progress bar on standard output, a key
// aborts, and every way the loading can fail becomes its message and exit here.
#include <algorithm>
#include <span>

#include "archive/archive.h"
#include "archive/member.h"
#include "archive/member_name.h"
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

void prepare_pif_copy(InstallRun& run) {
  const InstallArchive& a = run.archive;
  uint32_t largest = 0;
  bool any = false;
  char name[13];
  for (int32_t n = 0; n < a.entry_count; ++n) {
    member_name(&a, n, name);
    if (!name_has_ending(name, ".pif")) continue;
    // A compressed member is adapted where it is decoded.
    if (member_is_decoded(a, n)) continue;
    any = true;
    largest = std::max(largest, member_size(&a, n));
  }
  if (!any) return;
  if (a.decode_buffer && static_cast<uint32_t>(a.decode_buffer_size) >= largest) {
    run.pif_copy = a.decode_buffer;
    return;
  }
  run.pif_copy = static_cast<uint8_t*>(alloc_or_die(largest, 1));
  run.pif_copy_owned = true;
}

void release_archive(InstallRun& run) {
  if (run.pif_copy_owned) alloc_free(run.pif_copy);
  run.pif_copy = nullptr;
  run.pif_copy_owned = false;
  archive_release(&run.archive);
}
