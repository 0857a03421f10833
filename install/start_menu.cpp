// The Start-menu entry: a folder named after the product in the Programs folder, receiving
// the program information files and the text documents.
#include <cstring>

#include "install/boxes.h"
#include "install/stages.h"
#include "platform/files.h"

namespace {

const char* const PROGRAMS_FOLDER = "C:\\Windows\\StartM~1\\Programs";

int ask_add_to_start_menu(InstallRun& run) { return ask_yes_no(run, {"Add to Windows start menu?"}); }

}  // namespace

void run_start_menu(InstallRun& run) {
  if (!run.pif_member_met) return;
  if (dir_change(PROGRAMS_FOLDER) != 0) return;
  if (ask_add_to_start_menu(run) != 1) return;

  // The product's folder is entered only as a directory of its own, never through a link:
  // a link there (or one put there once the folder is made) leaves the menu alone.
  if (dir_change_no_link(run.product.name) != 0) {
    if (make_directory_path(run.product.name) != 0 || dir_change_no_link(run.product.name) != 0) {
      show_error(run, "Unable to add to Windows start menu", nullptr);
      return;
    }
  }
  // The sold edition has no order form: one left from a demo goes.
  if (run.product.purchased) file_delete("order.txt");

  char name[13], last[13] = "";
  for (int32_t n = 0; n < run.archive.entry_count; ++n) {
    member_name(&run.archive, n, name);
    if (!name_has_ending(name, ".pif") && !name_has_ending(name, ".txt")) continue;
    if (run.product.purchased && std::strcmp(name, "order.txt") == 0) continue;
    install_member(run, n, name);
    std::memcpy(last, name, sizeof last);
  }
  // The copies on stable storage before the completion box.
  if (last[0]) sync_written_files(run, last);
  run.start_menu_added = true;
}
