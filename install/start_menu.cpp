// The Start-menu entry: a folder named after the product in the Programs folder, receiving
// the program information files and the text documents.
#include <cstring>

#include "archive/member_name.h"
#include "install/boxes.h"
#include "install/stages.h"
#include "platform/files.h"

namespace {

const char* const PROGRAMS_FOLDER = "C:\\Windows\\StartM~1\\Programs";

int ask_add_to_start_menu(InstallRun& run) { return ask_yes_no(run, {"Add to Windows start menu?"}); }

// Whether name is one of the product's members kept out of the folder (names ended by '\n').
bool kept_out(const char* skip, const char* name) {
  size_t len = std::strlen(name);
  for (const char* p = skip; *p;) {
    const char* end = std::strchr(p, '\n');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == len && std::memcmp(p, name, n) == 0) return true;
    p = end ? end + 1 : p + n;
  }
  return false;
}

// Deletes each member kept out of the folder that an earlier install left there.
void delete_kept_out(const char* skip) {
  char name[13];
  for (const char* p = skip; *p;) {
    const char* end = std::strchr(p, '\n');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n < sizeof name) {
      std::memcpy(name, p, n);
      name[n] = '\0';
      file_delete(name);  // none there: nothing to do
    }
    p = end ? end + 1 : p + n;
  }
}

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
  // What the product keeps out of the folder (the sold edition's order form) goes, should an
  // earlier install have left it.
  const char* skip = run.product.start_menu_skip ? run.product.start_menu_skip : "";
  delete_kept_out(skip);

  char name[13], last[13] = "";
  for (int32_t n = 0; n < run.archive.entry_count; ++n) {
    member_name(&run.archive, n, name);
    if (!name_has_ending(name, ".pif") && !name_has_ending(name, ".txt")) continue;
    if (kept_out(skip, name)) continue;
    install_member(run, n, name);
    std::memcpy(last, name, sizeof last);
  }
  // The copies on stable storage before the completion box.
  if (last[0]) sync_written_files(run, last);
  run.start_menu_added = true;
}
