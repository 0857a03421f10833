// The terminal display binding: the 80 x 25 grid on the terminal's alternate screen, drawn by
// sending only what changed since the last frame.
#include "platform/posix/display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix.h"
#include "platform/hosted/cp437.h"
#include "platform/hosted/too_small.h"
#include "platform/posix/state.h"
#include "platform/posix/terminal.h"

namespace {
constexpr int GRID_COLS = 80;
constexpr int GRID_ROWS = 25;

constexpr uint32_t VGA[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The PC numbers its colours blue, green, red from bit 0; ANSI numbers red, green, blue.
int ansi_index(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void append_int(std::string& out, int v) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  out.append(buf, static_cast<size_t>(n));
}

void append_rgb(std::string& out, int base, uint32_t rgb) {
  append_int(out, base);
  out += ";2;";
  append_int(out, static_cast<int>(rgb >> 16));
  out += ';';
  append_int(out, static_cast<int>((rgb >> 8) & 0xFF));
  out += ';';
  append_int(out, static_cast<int>(rgb & 0xFF));
}

const TermCaps& caps_of(const TermRenderer& r) { return r.caps ? *r.caps : term_caps_ansi(); }

// Colours as one combined SGR sequence: the built-in xterm-like terminal and 24-bit colour.
void set_colours_ansi(TermRenderer& r, int fg, int bg, bool change_fg, bool change_bg, std::string& out) {
  out += "\x1b[";
  if (change_fg) {
    if (r.truecolor)
      append_rgb(out, 38, VGA[fg]);
    else
      append_int(out, ((fg & 8) ? 90 : 30) + ansi_index(fg & 7));
  }
  if (change_bg) {
    if (change_fg) out += ';';
    if (r.truecolor)
      append_rgb(out, 48, VGA[bg]);
    else
      append_int(out, 40 + ansi_index(bg & 7));
  }
  out += 'm';
}

// Colours from the terminal's description. With 8 colours a bright foreground is the colour
// in bold; without colours, light backgrounds (bars, fields, the focused button) are reverse
// video and bright foregrounds bold, so that what the colours tell stays visible.
void set_colours_described(TermRenderer& r, int fg, int bg, std::string& out) {
  const TermCaps& c = caps_of(r);
  bool want_bold, want_reverse = false;
  if (c.colours >= 16) {
    want_bold = false;
  } else if (c.colours >= 8) {
    want_bold = (fg & 8) && !c.bold.empty();
  } else {
    want_bold = fg >= 9 && !c.bold.empty();
    want_reverse = bg != 0 && bg != 1 && !c.reverse.empty();
  }
  // Bold and reverse video can only be switched off together with everything else.
  if ((r.bold && !want_bold) || (r.reverse && !want_reverse)) {
    out += c.sgr0;
    r.bold = r.reverse = false;
    r.fg = r.bg = -1;
  }
  if (want_bold && !r.bold) out += c.bold, r.bold = true;
  if (want_reverse && !r.reverse) out += c.reverse, r.reverse = true;
  if (c.colours >= 8) {
    int f = c.colours >= 16 ? fg : fg & 7;
    int was = r.fg < 0 ? -1 : (c.colours >= 16 ? r.fg : r.fg & 7);
    if (f != was) out += c.fg[ansi_index(f & 7) | (f & 8)];
    if (bg != r.bg) out += c.bg[ansi_index(bg & 7)];
  }
}

void set_colours(TermRenderer& r, int fg, int bg, std::string& out) {
  bool change_fg = fg != r.fg, change_bg = bg != r.bg;
  if (!change_fg && !change_bg) return;
  if (!r.caps || (r.truecolor && r.caps->colours >= 8))
    set_colours_ansi(r, fg, bg, change_fg, change_bg, out);
  else
    set_colours_described(r, fg, bg, out);
  r.fg = fg;
  r.bg = bg;
}

void move_to(TermRenderer& r, int col, int row, std::string& out) {
  if (r.tx == col && r.ty == row) return;
  if (r.caps) {
    term_caps_move(*r.caps, col, row, out);
  } else {
    out += "\x1b[";
    append_int(out, row + 1);
    out += ';';
    append_int(out, col + 1);
    out += 'H';
  }
  r.tx = col;
  r.ty = row;
}

// Every attribute off: colours and cursor position on the terminal are unknown afterwards.
void reset_attributes(TermRenderer& r, std::string& out) {
  out += caps_of(r).sgr0;
  r.fg = r.bg = -1;
  r.bold = r.reverse = false;
}

void cursor_visibility(TermRenderer& r, bool visible, std::string& out) {
  const TermCaps& c = caps_of(r);
  out += visible ? c.cursor_show : c.cursor_hide;
  r.cursor_shown = visible ? 1 : 0;
}

int cell_fg(uint16_t cell) { return (cell >> 8) & 0x0F; }
int cell_bg(uint16_t cell) { return (cell >> 12) & 0x07; }

// Writes one grid cell where the terminal cursor stands.
void emit_cell(TermRenderer& r, uint16_t cell, std::string& out) {
  set_colours(r, cell_fg(cell), cell_bg(cell), out);
  uint8_t ch = static_cast<uint8_t>(cell);
  if (r.utf8)
    out += cp437_utf8(ch);
  else
    out += cp437_ascii(ch);
  // After the last column the terminal's cursor position depends on its wrap handling.
  if (++r.tx >= r.cols) r.tx = r.ty = -1;
}

void emit_spaces(TermRenderer& r, int count, std::string& out) {
  out.append(static_cast<size_t>(count), ' ');
  r.tx += count;
  if (r.tx >= r.cols) r.tx = r.ty = -1;
}

// Moves to a changed cell of the grid: over a short run of unchanged cells of the current
// colours it is cheaper to write them again than to send a cursor move.
void reach(TermRenderer& r, const uint16_t* cells, int ox, int oy, int col, int row,
           std::string& out) {
  int tcol = ox + col, trow = oy + row;
  if (r.ty == trow && r.tx >= ox + 0 && r.tx < tcol && tcol - r.tx <= 4) {
    int from = r.tx - ox;
    bool same_colours = true;
    for (int c = from; c < col; ++c) {
      uint16_t cell = cells[row * GRID_COLS + c];
      if (cell_fg(cell) != r.fg || cell_bg(cell) != r.bg) same_colours = false;
    }
    if (same_colours) {
      for (int c = from; c < col; ++c) emit_cell(r, cells[row * GRID_COLS + c], out);
      return;
    }
  }
  move_to(r, tcol, trow, out);
}

void paint_margins(TermRenderer& r, int ox, int oy, std::string& out) {
  if (r.cols == GRID_COLS && r.rows == GRID_ROWS) return;
  set_colours(r, r.fg < 0 ? 7 : r.fg, 0, out);
  for (int y = 0; y < r.rows; ++y) {
    if (y < oy || y >= oy + GRID_ROWS) {
      move_to(r, 0, y, out);
      emit_spaces(r, r.cols, out);
      continue;
    }
    if (ox > 0) {
      move_to(r, 0, y, out);
      emit_spaces(r, ox, out);
    }
    int right = r.cols - ox - GRID_COLS;
    if (right > 0) {
      move_to(r, ox + GRID_COLS, y, out);
      emit_spaces(r, right, out);
    }
  }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool names_utf8(const char* value) {
  std::string v;
  for (const char* p = value; *p; ++p)
    if (*p != '-' && *p != '_') v += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  return v.find("utf8") != std::string::npos;
}
}  // namespace

int term_grid_origin_col(int cols) { return cols > GRID_COLS ? (cols - GRID_COLS) / 2 : 0; }
int term_grid_origin_row(int rows) { return rows > GRID_ROWS ? (rows - GRID_ROWS) / 2 : 0; }

std::vector<std::string> term_too_small_lines(int cols, int rows, bool offer) {
  if (offer) return too_small_fit(too_small_leave_wordings(cols, rows), cols, rows);
  const std::string now = too_small_size(cols, rows, true), now_short = too_small_size(cols, rows, false);
  return too_small_fit(
      {
          {"Please", "enlarge", "the", "terminal", "to", "at", "least", "80 x 25", "(now " + now + ").", "Esc",
           "leaves."},
          {"Please", "enlarge", "the", "terminal", "to", "at", "least", "80 x 25", "(now " + now + ")."},
          {"Enlarge", "to", "80 x 25", "(now " + now + ")"},
          {"Need", "80x25,", "now", now_short},
          {"80x25", now_short},
      },
      cols, rows);
}

void term_renderer_reset(TermRenderer& r, bool utf8, bool truecolor, int cols, int rows,
                         const TermCaps* caps) {
  r = TermRenderer{};
  r.caps = caps;
  r.utf8 = utf8;
  r.truecolor = truecolor;
  r.cols = cols;
  r.rows = rows;
}

void term_renderer_resize(TermRenderer& r, int cols, int rows) {
  r.cols = cols;
  r.rows = rows;
  r.full = true;
  r.small_shown = false;
  r.tx = r.ty = -1;
}

void term_render_frame(TermRenderer& r, const uint16_t* cells, int cursor_col, int cursor_row,
                       int cursor_visible, std::string& out) {
  if (r.cols < GRID_COLS || r.rows < GRID_ROWS) {
    if (r.small_shown && r.offer_shown == r.offer) return;
    reset_attributes(r, out);
    cursor_visibility(r, false, out);
    out += caps_of(r).clear;
    std::vector<std::string> lines = term_too_small_lines(r.cols, r.rows, r.offer);
    int top = (r.rows - static_cast<int>(lines.size())) / 2;
    r.tx = r.ty = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      int left = (r.cols - static_cast<int>(lines[i].size())) / 2;
      move_to(r, left < 0 ? 0 : left, (top < 0 ? 0 : top) + static_cast<int>(i), out);
      out += lines[i];
      r.tx = r.ty = -1;
    }
    r.small_shown = true;
    r.offer_shown = r.offer;
    r.full = true;
    return;
  }
  int ox = term_grid_origin_col(r.cols), oy = term_grid_origin_row(r.rows);
  bool all = r.full;
  if (all) {
    reset_attributes(r, out);
    paint_margins(r, ox, oy, out);
    r.full = false;
  }
  for (int row = 0; row < GRID_ROWS; ++row) {
    for (int col = 0; col < GRID_COLS; ++col) {
      int i = row * GRID_COLS + col;
      if (!all && cells[i] == r.shown[i]) continue;
      reach(r, cells, ox, oy, col, row, out);
      emit_cell(r, cells[i], out);
      r.shown[i] = cells[i];
    }
  }
  if (cursor_visible) {
    move_to(r, ox + clamp(cursor_col, 0, GRID_COLS - 1), oy + clamp(cursor_row, 0, GRID_ROWS - 1), out);
    if (r.cursor_shown != 1) cursor_visibility(r, true, out);
  } else if (r.cursor_shown != 0) {
    cursor_visibility(r, false, out);
  }
}

bool term_locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* v : {lc_all, lc_ctype, lang})
    if (v && *v) return names_utf8(v);
  return false;
}

bool term_colorterm_is_truecolor(const char* colorterm) {
  return colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

uint32_t term_vga_rgb(int colour) { return VGA[colour & 15]; }

namespace {
// What enters and leaves the grid's screen, built from the terminal's description when the
// display starts. Leaving ends any escape sequence a frame was in the middle of (CAN) and
// runs in signal handlers, so it is a plain buffer written with write(2).
constexpr DisplayState& display = binding_state.display;

size_t store(char* buf, size_t cap, const std::string& s) {
  size_t n = s.size() < cap ? s.size() : cap;
  std::memcpy(buf, s.data(), n);
  return n;
}

bool terminal_size(int& cols, int& rows) {
  struct winsize ws {};
  if (ioctl(term_out_fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

void leave_step() {
  term_alternate_leaving();
  term_write(display.leave_bytes, display.leave_len);
}

void reenter_step() {
  if (!display.active) return;
  term_write(display.enter_bytes, display.enter_len);
  term_alternate_entered();
  int cols = display.renderer.cols, rows = display.renderer.rows;
  terminal_size(cols, rows);
  term_renderer_resize(display.renderer, cols, rows);
  display.renderer.fg = display.renderer.bg = -1;
  display.renderer.bold = display.renderer.reverse = false;
  display.renderer.cursor_shown = -1;
}
}  // namespace

int term_display_init() {
  if (display.active) return 1;
  if (!isatty(term_out_fd())) return 0;
  const TermCaps& caps = term_caps_current();
  if (!caps.addressable) return 0;
  // Any size will do: a terminal smaller than the grid is asked to grow until it is.
  int cols = GRID_COLS, rows = GRID_ROWS;
  terminal_size(cols, rows);
  bool truecolor = caps.colours >= 8 && term_colorterm_is_truecolor(std::getenv("COLORTERM"));
  term_renderer_reset(display.renderer,
                      term_locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")),
                      truecolor, cols, rows, &caps);
  // Without an alternate screen the grid is drawn over a cleared screen, which is cleared
  // again on leaving so nothing of the installer stays behind.
  display.enter_len =
      store(display.enter_bytes, sizeof display.enter_bytes, caps.alt_enter + caps.sgr0 + caps.clear);
  std::string leave = "\x18" + caps.sgr0;
  leave += caps.alt_leave.empty() ? caps.clear : caps.alt_leave;
  leave += caps.cursor_show;
  display.leave_len = store(display.leave_bytes, sizeof display.leave_bytes, leave);
  term_install_signal_handlers();
  display.active = true;
  display.shown.store(true);
  term_set_exit_offer(0);
  term_add_steps(leave_step, reenter_step);
  term_write(display.enter_bytes, display.enter_len);
  term_alternate_entered();
  return 1;
}

void term_display_restore() {
  if (!display.active) return;
  display.active = false;
  display.shown.store(false);
  term_set_exit_offer(0);
  term_remove_steps(leave_step);
  leave_step();
}

void term_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible) {
  if (!display.active) return;
  if (term_take_continued()) term_reenter_all();
  // Given back (stopped): nothing is drawn until the terminal is taken again.
  if (term_is_left()) return;
  // The size is asked every frame as well, so a resize is seen whoever took the signal's flag.
  bool resized = term_take_resized();
  TermRenderer& renderer = display.renderer;
  int cols = renderer.cols, rows = renderer.rows;
  if (terminal_size(cols, rows) && (resized || cols != renderer.cols || rows != renderer.rows))
    term_renderer_resize(renderer, cols, rows);
  // The offer to leave belongs to one spell of a too small terminal.
  if (cols >= GRID_COLS && rows >= GRID_ROWS) term_set_exit_offer(0);
  renderer.offer = term_exit_offer() != 0;
  std::string out;
  term_render_frame(renderer, cells, cursor_col, cursor_row, cursor_visible, out);
  if (!out.empty()) term_write(out.data(), out.size());
}

bool term_grid_hidden() {
  if (!display.shown.load()) return false;
  int cols = GRID_COLS, rows = GRID_ROWS;
  if (!terminal_size(cols, rows)) return false;
  return cols < GRID_COLS || rows < GRID_ROWS;
}
