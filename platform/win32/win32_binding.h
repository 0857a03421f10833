// The pieces the Windows console binding is assembled from: the display in con_display.cpp,
// keyboard and mouse in con_input.cpp.
#pragma once
#include <cstdint>

int win_display_init();
void win_display_restore();
void win_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible);
int win_input_install();
void win_input_uninstall();
int win_input_wait_or_leave();  // a PlatformWait
int win_input_read_key();
void win_input_flush();
int win_mouse_button_count();
int win_mouse_poll(int* x, int* y);
void win_mouse_move(int x, int y);
