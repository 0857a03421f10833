// The terminal display's renderer: turns successive frames of the 80 x 25 text memory into the
// bytes that bring a terminal from the previous frame to the next. Kept apart from the terminal
// itself so that its output can be checked byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/caps.h"

struct TermRenderer {
  const TermCaps* caps = nullptr;  // what the terminal can do; null: an xterm-like terminal
  bool utf8 = false;       // glyphs as UTF-8, else ASCII look-alikes
  bool truecolor = false;  // exact VGA palette as 24-bit colour, else the 16 ANSI colours
  int cols = 80;           // terminal size
  int rows = 25;
  bool full = true;        // the next frame repaints everything, margins included
  bool small_shown = false;  // the request to enlarge the terminal is on screen
  bool offer = false;        // the request asks whether to leave (Escape was pressed once)
  bool offer_shown = false;  // ... as it is on screen
  uint16_t shown[80 * 25] = {};  // cells as the terminal shows them
  int fg = -1, bg = -1;          // current colours on the terminal, -1 unknown
  bool bold = false, reverse = false;  // attributes standing in for colours that are missing
  int tx = -1, ty = -1;          // terminal cursor position (0-based), -1 unknown
  int cursor_shown = -1;         // cursor visibility on the terminal, -1 unknown
};

// Starts over for a terminal of the given size whose contents are unknown.
void term_renderer_reset(TermRenderer& r, bool utf8, bool truecolor, int cols, int rows,
                         const TermCaps* caps = nullptr);
// The terminal changed size: everything is repainted with the next frame.
void term_renderer_resize(TermRenderer& r, int cols, int rows);
// Appends to out what turns the terminal's picture into this frame; nothing when unchanged.
void term_render_frame(TermRenderer& r, const uint16_t* cells, int cursor_col, int cursor_row,
                       int cursor_visible, std::string& out);

// Where the grid stands in a terminal of the given size (centred, never negative).
int term_grid_origin_col(int cols);
int term_grid_origin_row(int rows);
// The request shown while the terminal is smaller than 80 x 25, as lines that fit it: it
// names the size needed and the size now, shortened as the terminal gets smaller, and says
// that Escape leaves. With `offer` (Escape was pressed once) it asks whether to leave.
std::vector<std::string> term_too_small_lines(int cols, int rows, bool offer = false);

// Whether the display is up but its grid cannot be seen (the terminal is too small).
// Callable from any thread.
bool term_grid_hidden();

// Whether the locale variables (the first one set, in this order) name UTF-8.
bool term_locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);
// Whether COLORTERM announces 24-bit colour.
bool term_colorterm_is_truecolor(const char* colorterm);
// The VGA palette as 0xRRGGBB.
uint32_t term_vga_rgb(int colour);
