// Writing the archive's members into the current directory, with a status box per file.
#include <span>

#include "archive/member.h"
#include "archive/member_name.h"
#include <cstring>

#include "install/boxes.h"
#include "install/install.h"
#include "install/stages.h"
#include "platform/files.h"

namespace {

[[noreturn]] void fail_before_write(InstallRun& run, const char* message) {
  erase_box(run);  // the progress box
  show_error(run, message, nullptr);
  install_error_exit(run, message);
}

}  // namespace

// "Could not write file '<name>'"; the progress box, if any, stays beneath the error box.
[[noreturn]] void fail_write(InstallRun& run, const char* name) {
  run.message[0] = '\0';
  line_append(run.message, sizeof run.message, "Could not write file '");
  line_append(run.message, sizeof run.message, name);
  line_append(run.message, sizeof run.message, "'");
  show_error(run, run.message, nullptr);
  install_error_exit(run, run.message);
}

bool name_has_ending(const char* name, const char* ending) {
  size_t n = std::strlen(name), e = std::strlen(ending);
  return n > 3 && n >= e && std::memcmp(name + n - e, ending, e) == 0;
}

bool member_is_decoded(const InstallArchive& a, int32_t n) {
  return a.decode_buffer && member_expanded_size({member_bytes(&a, n), member_size(&a, n)}) > 0;
}

void install_member(InstallRun& run, int32_t n, const char* name) {
  InstallArchive& a = run.archive;
  PlatFile* f = file_open(name, "wb");
  if (!f) {
    run.line[0] = '\0';
    line_append(run.line, sizeof run.line, "Could not create file '");
    line_append(run.line, sizeof run.line, name, 12);
    line_append(run.line, sizeof run.line, "'");
    fail_before_write(run, run.line);
  }

  bool is_pif = name_has_ending(name, ".pif");
  std::span<const uint8_t> member(member_bytes(&a, n), member_size(&a, n));
  std::span<const uint8_t> out = member;
  if (member_is_decoded(a, n)) {
    std::span<uint8_t> buffer(a.decode_buffer, static_cast<size_t>(a.decode_buffer_size));
    int32_t got = decode_member(buffer, member);
    // The file just created stays, empty.
    if (got <= 0) fail_before_write(run, "Installation archive file is corrupt");
    out = buffer.first(static_cast<size_t>(got));
  }
  if (is_pif) {
    // The loaded archive is never written: another member may share these bytes. A stored
    // member is adapted in a copy; a decoded one already is a copy.
    uint8_t* copy = a.decode_buffer;
    if (out.data() == member.data()) {
      copy = run.pif_copy;
      std::memcpy(copy, member.data(), member.size());
    }
    adapt_pif(copy, out.size(), name, run.install_dir);
    out = std::span<const uint8_t>(copy, out.size());
  }

  // A close that reports a failure is a failed write too.
  bool written = file_write(out.data(), out.size(), 1, f) == 1;
  if (file_close(f) != 0 || !written) fail_write(run, name);
}

void sync_written_files(InstallRun& run, const char* last_name) {
  if (dir_sync(".") != 0) fail_write(run, last_name);
}

void run_extraction(InstallRun& run) {
  char name[13];
  for (int32_t n = 0; n < run.archive.entry_count; ++n) {
    member_name(&run.archive, n, name);
    if (name_has_ending(name, ".pif")) run.pif_member_met = true;
    // The new box has the same size and covers the previous one.
    Dialog* progress = dialog_create(-1, -1);
    dialog_add_text(progress, "Extracting  ");
    dialog_add_text(progress, name);
    show_box(run, progress);
    install_member(run, n, name);
  }
  // Every installed file on stable storage before the next step (the last member's name
  // stands for them in the error box).
  if (run.archive.entry_count > 0) sync_written_files(run, name);
  erase_box(run);
}
