// The shared boxes of the install sequence and the line helpers its stages compose with.
#include "install/boxes.h"

#include <cstring>

#include "install/stages.h"

int run_box(InstallRun& run, Dialog* d, BoxEnd end) {
  // A kept box that is run again is already current; taking it as its own beneath would leave
  // current_box pointing at a destroyed dialog after BOX_FREE.
  Dialog* beneath = run.current_box == d ? nullptr : run.current_box;
  run.current_box = d;
  int r = dialog_run(d);
  if (end == BOX_FREE) {
    dialog_destroy(d);
    run.current_box = beneath;
  }
  return r;
}

void show_box(InstallRun& run, Dialog* d) {
  // Must come before d is recorded, since free_box destroys whatever current_box holds; d must
  // therefore not be the current box already.
  free_box(run);
  run.current_box = d;
  dialog_draw(d);
}

void free_box(InstallRun& run) {
  dialog_destroy(run.current_box);
  run.current_box = nullptr;
}

void erase_box(InstallRun& run) {
  if (!run.current_box) return;
  // Erasing needs the dialog that free_box destroys, so it goes first.
  dialog_erase(run.current_box);
  free_box(run);
}

int ask_yes_no(InstallRun& run, std::initializer_list<const char*> lines) {
  Dialog* d = dialog_create(-1, -1);
  for (const char* line : lines) dialog_add_text(d, line);
  dialog_add_button(d, "Yes", 1, BUTTON_DEFAULT);
  dialog_add_button(d, "No", 0, BUTTON_NORMAL);
  return run_box(run, d);
}

int confirm_exit(InstallRun& run) {
  return ask_yes_no(run, {"Install has not been completed.", "Are you sure you want to exit?"});
}

void show_error(InstallRun& run, const char* message, const char* detail) {
  if (!message) return;
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Error");
  dialog_add_text(d, "");
  dialog_add_text(d, message);
  if (detail) dialog_add_text(d, detail);
  run_box(run, d);
}

void line_append(char* buf, size_t size, const char* text, size_t max_chars) {
  if (!buf || size == 0 || !text) return;
  // The search stops at size - 1, which keeps room for the terminator: with size 8, "abc" plus
  // "defghij" becomes "abcdefg".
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
    // With max_len 10, "hello world again" is cut at the blank at index 5, giving "hello", "world"
    // and "again". A blank at index 0 counts as none, so each pass takes text.
    size_t take = cut > 0 ? cut : max_len;
    if (take > sizeof piece - 1) take = sizeof piece - 1;
    std::memcpy(piece, text, take);
    piece[take] = '\0';
    dialog_add_text(d, piece);
    text += take;
    // Only the blank at the break is dropped; further ones start the next piece.
    if (*text == ' ') ++text;
  }
  dialog_add_text(d, text);
}
