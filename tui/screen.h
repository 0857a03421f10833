// The 80 x 25 text screen: a text memory of 16-bit cells written directly, shown by the
// platform's display binding.
#pragma once
#include <cstdint>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

// The text memory: character in the low byte, attribute in the high byte. When the binding
// offers the display's own memory (display_memory), the screen writes that instead.
extern uint16_t screen_cells[SCREEN_COLS * SCREEN_ROWS];
// The cells being written: the display's memory after screen_init if offered, else screen_cells.
uint16_t* screen_text_memory();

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

// The cursor position as set_cursor left it, and the initialised flag.
int screen_cursor_col();
int screen_cursor_row();
bool screen_is_initialised();
