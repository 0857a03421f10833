// The headless display: keeps the cells and the cursor last presented, for tests to read.
#include <cstdio>
#include <cstring>

#include "support/headless_internal.h"
#include "support/headless.h"

namespace {
constexpr int COLS = 80;
constexpr int ROWS = 25;

bool available = true;
bool active = false;
uint16_t cells[COLS * ROWS];
int cursor_col = 0;
int cursor_row = 0;
bool cursor_visible = false;
}  // namespace

int headless_display_init() {
  // Refusal leaves active as it was, so later frames are dropped on a fresh display.
  if (!available) return 0;
  active = true;
  return 1;
}

// The cells stay, so the last frame can still be read after the display is given back.
void headless_display_restore() { active = false; }

void headless_display_present(const uint16_t* screen, int col, int row, int visible) {
  if (!active) return;
  // Copies all 80 x 25 = 2000 cells, so screen must point to at least that many.
  std::memcpy(cells, screen, sizeof cells);
  cursor_col = col;
  cursor_row = row;
  cursor_visible = visible != 0;
}

void headless_display_reset() {
  available = true;
  active = false;
  std::memset(cells, 0, sizeof cells);
  cursor_col = 0;
  cursor_row = 0;
  cursor_visible = false;
}

// Consulted at the next init only; a display already active goes on taking frames.
void headless_set_display_available(bool yes) { available = yes; }

const uint16_t* headless_cells() { return cells; }
int headless_cursor_col() { return cursor_col; }
int headless_cursor_row() { return cursor_row; }
bool headless_cursor_visible() { return cursor_visible; }
bool headless_display_active() { return active; }
