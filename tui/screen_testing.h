// The text screen's state as the tests look into it: the own text memory, the cells being
// written, the cursor and the initialised flag. The core reaches the screen through tui/screen.h.
#pragma once
#include <cstdint>

#include "tui/screen.h"

// The own text memory: character in the low byte, attribute in the high byte. When the binding
// offers the display's own memory (display_memory), the screen writes that instead.
extern uint16_t screen_cells[SCREEN_COLS * SCREEN_ROWS];
// The cells being written: the display's memory after screen_init if offered, else screen_cells.
uint16_t* screen_text_memory();

// The cursor position as set_cursor left it, and the initialised flag.
int screen_cursor_col();
int screen_cursor_row();
bool screen_is_initialised();
