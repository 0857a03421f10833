// The pieces the headless binding is assembled from (headless_display.cpp, headless_input.cpp).
#pragma once
#include <cstdint>

int headless_display_init();
void headless_display_restore();
void headless_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible);
int headless_input_install();
void headless_input_uninstall();
int headless_input_wait_or_leave();  // a PlatformWait
int headless_input_read_key();
int headless_mouse_button_count();
int headless_mouse_poll(int* x, int* y);
void headless_mouse_move(int x, int y);
