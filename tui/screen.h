// The 80 x 25 text screen: a text memory of 16-bit cells written directly, shown by the
// platform's display binding. What the tests look into is in tui/screen_testing.h.
#pragma once
#include <cstdint>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

int screen_init();
void screen_restore();
void put_cell(int col, int row, uint8_t ch, uint8_t attr);
void fill_cells(int col, int row, uint8_t ch, int count, uint8_t attr);
void put_text(int col, int row, const char* text, uint8_t attr);
void set_cursor(int col, int row);
void show_cursor();
void hide_cursor();
void clear_screen(uint8_t ch, uint8_t attr);
// The background cell that erasing a box paints with.
uint8_t screen_background_char();
uint8_t screen_background_attr();
// Hands the text memory and the cursor to the display binding (only what changed reaches it).
// Does nothing while the screen is not initialised.
void screen_present();

// Brackets the drawing of a whole widget or screen: hides the mouse pointer; the end shows it
// again and, once the outermost drawing has finished, presents the text memory.
void screen_draw_begin();
void screen_draw_end();
