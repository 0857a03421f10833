// The install directory: the dialog with its editable field, the test by changing into it,
// and its creation together with every missing parent (make_directory_path).
#include <cstring>

#include "install/boxes.h"
#include "install/stages.h"
#include "platform/files.h"

namespace {

constexpr int32_t DIR_MAX = 51;

// Builds the directory dialog with the default directory in its field.
Dialog* build_directory_dialog(InstallRun& run) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Install directory:");
  std::memset(run.install_dir, 0, sizeof run.install_dir);
  std::strncpy(run.install_dir, run.product.default_dir, DIR_MAX);
  dialog_add_input(d, run.install_dir, DIR_MAX);
  dialog_add_button(d, "Ok", 1, BUTTON_NORMAL);
  dialog_add_button(d, "Cancel", 0, BUTTON_NORMAL);
  return d;
}

// "The directory <dir> does not exist.  Create it?" with Yes and No.
int ask_create(InstallRun& run) {
  return ask_yes_no(run, {"The directory", run.install_dir, "does not exist.  Create it?"});
}

}  // namespace

StageResult run_install_directory(InstallRun& run) {
  for (;;) {
    Dialog* d = build_directory_dialog(run);
    // Leaving declined: the same dialog again, with the text as the user left it.
    while (run_box(run, d, BOX_KEEP) == 0)
      if (confirm_exit(run) == 1) return STAGE_LEAVE;
    free_box(run);

    if (dir_change(run.install_dir) == 0) return STAGE_GO_ON;
    if (ask_create(run) != 1) continue;
    if (make_directory_path(run.install_dir) != 0) {
      show_error(run, "Could not create directory", run.install_dir);
      continue;
    }
    if (dir_change(run.install_dir) != 0) {
      show_error(run, "Could not access directory", run.install_dir);
      continue;
    }
    return STAGE_GO_ON;
  }
}
