// The install sequence: its stages in their fixed order, the screen frame and the two ways
// it ends.
#include <cstring>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "install/boxes.h"
#include "install/install.h"
#include "install/stages.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "tui/screen.h"

namespace {

constexpr uint8_t BACKGROUND_CHAR = 0xB1;  // medium shade
constexpr uint8_t BACKGROUND_ATTR = 0x08;
constexpr uint8_t BAR_ATTR = 0x77;
constexpr uint8_t BAR_TEXT_ATTR = 0x70;

// One run per process, for its whole length.
InstallRun the_run;

void put_centred(int row, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  put_text((SCREEN_COLS - len) / 2, row, text, BAR_TEXT_ATTR);
}

void release(InstallRun& run) {
  release_archive(run);
  free_box(run);
}

}  // namespace

void draw_frame(const char* title, const char* notice) {
  screen_draw_begin();
  clear_screen(BACKGROUND_CHAR, BACKGROUND_ATTR);
  fill_cells(0, 0, ' ', SCREEN_COLS, BAR_ATTR);
  fill_cells(0, SCREEN_ROWS - 1, ' ', SCREEN_COLS, BAR_ATTR);
  put_centred(0, title);
  put_centred(SCREEN_ROWS - 1, notice);
  screen_draw_end();
  mouse_show();
}

void install_normal_exit(InstallRun& run) {
  // After a completed installation the user is left in the install directory.
  if (run.install_dir[0]) dir_change(run.install_dir);
  release(run);
  fatal_error(nullptr, 0);
}

void install_error_exit(InstallRun& run, const char* message) {
  // The message lives in the run record, which release leaves in place.
  release(run);
  fatal_error(message, 1);
}

void run_install_sequence(const ProductInfo& product, FatalHandler final_exit) {
  InstallRun& run = the_run;
  run = InstallRun{};
  run.product = product;

  set_fatal_handler(final_exit);
  if (!kbd_install()) {
    con_puts(CON_ERR, "Error: Could not initialize keyboard\n");
    process_end(1);
  }

  // Console phase.
  run.archive = load_installation_archive(product.archive_file);
  // A file that carries its product's description shows that product; the run keeps the
  // description, into which the product's texts point, to its end.
  run.description = run.archive.description;
  run.archive.description = nullptr;
  if (run.description &&
      !product_decode_description(run.description, static_cast<size_t>(run.archive.description_length),
                                  &run.product, nullptr)) {
    archive_release(&run.archive);
    archive_failure_exit(LOAD_INVALID, product.archive_file);
  }
  prepare_pif_copy(run);
  if (!screen_init()) {
    release_archive(run);
    fatal_error("Error: Could not initialize text display", 1);
  }

  // Screen phase.
  mouse_init();
  mouse_set_position(0, 0);
  draw_frame(run.product.title, run.product.footer_notice);

  if (run_welcome_and_agreement(run) == STAGE_LEAVE) install_normal_exit(run);
  if (run_install_directory(run) == STAGE_LEAVE) install_normal_exit(run);
  run_extraction(run);
  run_start_menu(run);
  run_completion(run);
  install_normal_exit(run);
}
