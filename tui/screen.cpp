#include "tui/screen.h"

#include <cstring>

#include "input/mouse.h"
#include "platform/binding.h"
#include "tui/screen_testing.h"

uint16_t screen_cells[SCREEN_COLS * SCREEN_ROWS];

namespace {
constexpr int CELL_COUNT = SCREEN_COLS * SCREEN_ROWS;

uint16_t* cells = screen_cells;
bool initialised = false;
int cursor_col = 0;
int cursor_row = 0;
bool cursor_visible = false;
uint8_t background_char = 0x20;
uint8_t background_attr = 0x00;
int draw_depth = 0;

uint16_t make_cell(uint8_t ch, uint8_t attr) {
  return static_cast<uint16_t>(ch | (attr << 8));
}

// Cell numbers run row by row, so a run passing column 79 continues on the next row. Cells
// outside the text memory are dropped rather than written past its end.
void store(long index, uint16_t cell) {
  if (index >= 0 && index < CELL_COUNT) cells[index] = cell;
}

long cell_index(int col, int row) { return static_cast<long>(row) * SCREEN_COLS + col; }
}  // namespace

int screen_init() {
  if (!platform().display_init()) return 0;
  uint16_t* own = platform().display_memory ? platform().display_memory() : nullptr;
  cells = own ? own : screen_cells;
  // Like setting text mode 3: a blank screen, the cursor visible at the top left.
  for (int i = 0; i < CELL_COUNT; ++i) cells[i] = make_cell(0x20, 0x07);
  cursor_col = 0;
  cursor_row = 0;
  cursor_visible = true;
  draw_depth = 0;
  initialised = true;
  platform_set_before_wait(screen_present);
  screen_present();
  return 1;
}

void screen_restore() {
  if (!initialised) return;
  initialised = false;
  platform_set_before_wait(nullptr);
  platform().display_restore();
  cells = screen_cells;
}

void put_cell(int col, int row, uint8_t ch, uint8_t attr) {
  store(cell_index(col, row), make_cell(ch, attr));
}

void fill_cells(int col, int row, uint8_t ch, int count, uint8_t attr) {
  if (count <= 0) return;
  long start = cell_index(col, row);
  long end = start + count;
  // Only the part inside the text memory is written.
  if (start < 0) start = 0;
  if (end > CELL_COUNT) end = CELL_COUNT;
  if (start >= end) return;
  uint16_t cell = make_cell(ch, attr);
  long i = start;
  // Two cells per 32-bit store once the target is 4-byte aligned (display memory is slow to reach).
  if (i < end && (reinterpret_cast<uintptr_t>(cells + i) & 3) != 0) cells[i++] = cell;
  uint32_t pair = static_cast<uint32_t>(cell) | (static_cast<uint32_t>(cell) << 16);
  for (; i + 2 <= end; i += 2) std::memcpy(cells + i, &pair, sizeof pair);
  if (i < end) cells[i] = cell;
}

void put_text(int col, int row, const char* text, uint8_t attr) {
  if (!text) return;
  long i = cell_index(col, row);
  for (; *text; ++text, ++i) store(i, make_cell(static_cast<uint8_t>(*text), attr));
}

void set_cursor(int col, int row) {
  cursor_col = col;
  cursor_row = row;
}

void show_cursor() { cursor_visible = true; }
void hide_cursor() { cursor_visible = false; }

void clear_screen(uint8_t ch, uint8_t attr) {
  background_char = ch;
  background_attr = attr;
  screen_draw_begin();
  fill_cells(0, 0, ch, CELL_COUNT, attr);
  screen_draw_end();
}

uint8_t screen_background_char() { return background_char; }
uint8_t screen_background_attr() { return background_attr; }

void screen_draw_begin() {
  mouse_hide();
  ++draw_depth;
}

void screen_draw_end() {
  mouse_show();
  if (draw_depth > 0) --draw_depth;
  if (draw_depth == 0) screen_present();
}

void screen_present() {
  if (!initialised) return;
  platform().display_present(cells, cursor_col, cursor_row, cursor_visible ? 1 : 0);
}

uint16_t* screen_text_memory() { return cells; }
int screen_cursor_col() { return cursor_col; }
int screen_cursor_row() { return cursor_row; }
bool screen_is_initialised() { return initialised; }
