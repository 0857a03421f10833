// The pieces the terminal binding is assembled from: display pieces live in term_display.cpp,
// input pieces in term_input.cpp.
#pragma once
#include <cstdint>

int term_display_init();
void term_display_restore();
void term_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible);
int term_input_install();
void term_input_uninstall();
int term_input_wait_or_leave();  // a PlatformWait
int term_input_read_key();
int term_mouse_button_count();
int term_mouse_poll(int* x, int* y);
void term_mouse_move(int x, int y);
