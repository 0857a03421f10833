// The install directory: the dialog with its editable field, the test by changing into it,
// and its creation together with every missing parent.
#include <cstring>

#include "install/install.h"
#include "install/stages.h"
#include "platform/files.h"

namespace {

constexpr int32_t DIR_MAX = 51;
constexpr size_t WORK_MAX = 255;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Builds the directory dialog with the default directory in its field.
Dialog* build_directory_dialog(InstallRun& run) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Install directory:");
  std::memset(run.install_dir, 0, sizeof run.install_dir);
  std::strncpy(run.install_dir, run.default_dir, DIR_MAX);
  dialog_add_input(d, run.install_dir, DIR_MAX);
  dialog_add_button(d, "Ok", 1, BUTTON_NORMAL);
  dialog_add_button(d, "Cancel", 0, BUTTON_NORMAL);
  return d;
}

// "The directory <dir> does not exist.  Create it?" with Yes and No.
int ask_create(const char* dir) { return ask_yes_no({"The directory", dir, "does not exist.  Create it?"}); }

}  // namespace

int make_directory_path(const char* path) {
  if (!path) return -1;
  char work[WORK_MAX + 1] = {};
  std::strncpy(work, path, WORK_MAX);
  size_t target = std::strlen(work);

  // Walk back until a directory can be made: its parent exists.
  for (;;) {
    if (dir_make(work) == 0) break;
    size_t pos = std::strlen(work);
    while (pos > 1 && !is_separator(work[pos - 1]) && work[pos - 1] != ':') --pos;
    // pos - 1 is the separator nearest the end, if it lies beyond the first character.
    if (pos <= 1 || work[pos - 1] == ':') return -1;
    work[pos - 1] = '\0';
  }

  // Walk forward, making each further component of the path.
  size_t pos = std::strlen(work);
  while (pos < target) {
    if (is_separator(path[pos])) {
      work[pos] = path[pos];
      ++pos;
    }
    size_t start = pos;
    while (pos < target && !is_separator(path[pos])) {
      work[pos] = path[pos];
      ++pos;
    }
    work[pos] = '\0';
    // A trailing or doubled separator names no further directory: nothing to make.
    if (pos == start) continue;
    if (dir_make(work) != 0) return -1;
  }
  return 0;
}

StageResult run_install_directory(InstallRun& run) {
  for (;;) {
    Dialog* d = build_directory_dialog(run);
    run.current_box = d;
    for (;;) {
      if (dialog_run(d) != 0) break;
      if (confirm_exit() == 1) return STAGE_LEAVE;
      // Declined: the same dialog again, with the text as the user left it.
    }
    dialog_destroy(d);
    run.current_box = nullptr;

    if (dir_change(run.install_dir) == 0) return STAGE_GO_ON;
    if (ask_create(run.install_dir) != 1) continue;
    if (make_directory_path(run.install_dir) != 0) {
      show_error("Could not create directory", run.install_dir);
      continue;
    }
    if (dir_change(run.install_dir) != 0) {
      show_error("Could not access directory", run.install_dir);
      continue;
    }
    return STAGE_GO_ON;
  }
}
