// The install sequence: its stages in their fixed order, the screen frame, the shared
// dialogs and the two ways it ends.
#include <cstring>

#include "platform/fatal.h"
#include "input/keyboard.h"
#include "input/mouse.h"
#include "install/install.h"
#include "install/stages.h"
#include "platform/files.h"
#include "tui/screen.h"

namespace {

constexpr uint8_t BACKGROUND_CHAR = 0xB1;  // medium shade
constexpr uint8_t BACKGROUND_ATTR = 0x08;
constexpr uint8_t BAR_ATTR = 0x77;
constexpr uint8_t BAR_TEXT_ATTR = 0x70;

// One run per process; the exits reach it from every stage.
InstallRun the_run;

void put_centred(int row, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  put_text((SCREEN_COLS - len) / 2, row, text, BAR_TEXT_ATTR);
}

void release(InstallRun& run) {
  archive_release(&run.archive);
  if (run.current_box) dialog_destroy(run.current_box);
  run.current_box = nullptr;
}

}  // namespace

bool name_has_ending(const char* name, const char* ending) {
  size_t n = std::strlen(name), e = std::strlen(ending);
  return n > 3 && n >= e && std::memcmp(name + n - e, ending, e) == 0;
}

void line_append(char* buf, size_t size, const char* text, size_t max_chars) {
  if (!buf || size == 0 || !text) return;
  size_t at = strnlen(buf, size - 1);
  for (size_t i = 0; i < max_chars && text[i] && at < size - 1; ++i) buf[at++] = text[i];
  buf[at] = '\0';
}

void dialog_add_wrapped(Dialog* d, const char* text, size_t max_len) {
  char piece[256];
  while (std::strlen(text) > max_len) {
    // Break at the last blank that keeps the piece within max_len, else cut hard.
    size_t cut = max_len;
    while (cut > 0 && text[cut] != ' ') --cut;
    size_t take = cut > 0 ? cut : max_len;
    if (take > sizeof piece - 1) take = sizeof piece - 1;
    std::memcpy(piece, text, take);
    piece[take] = '\0';
    dialog_add_text(d, piece);
    text += take;
    if (*text == ' ') ++text;
  }
  dialog_add_text(d, text);
}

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

int run_box(InstallRun& run, Dialog* d) {
  run.current_box = d;
  int r = dialog_run(d);
  dialog_destroy(d);
  run.current_box = nullptr;
  return r;
}

int ask_yes_no(std::initializer_list<const char*> lines) {
  Dialog* d = dialog_create(-1, -1);
  for (const char* line : lines) dialog_add_text(d, line);
  dialog_add_button(d, "Yes", 1, BUTTON_DEFAULT);
  dialog_add_button(d, "No", 0, BUTTON_NORMAL);
  int r = dialog_run(d);
  dialog_destroy(d);
  return r;
}

int confirm_exit() { return ask_yes_no({"Install has not been completed.", "Are you sure you want to exit?"}); }

void show_error(const char* message, const char* detail) {
  if (!message) return;
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Error");
  dialog_add_text(d, "");
  dialog_add_text(d, message);
  if (detail) dialog_add_text(d, detail);
  dialog_run(d);
  dialog_destroy(d);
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
  if (!screen_init()) {
    archive_release(&run.archive);
    fatal_error("Error: Could not initialize text display", 1);
  }

  // Screen phase.
  mouse_init();
  mouse_set_position(0, 0);
  draw_frame(product.title, product.footer_notice);

  if (run_welcome_and_agreement(run) == STAGE_LEAVE) install_normal_exit(run);
  if (run_install_directory(run) == STAGE_LEAVE) install_normal_exit(run);
  run_extraction(run);
  run_start_menu(run);
  run_completion(run);
  install_normal_exit(run);
}
