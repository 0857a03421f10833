// The console display: the 80 x 25 grid in a screen buffer of its own, written as cells
// (code page 437 as Unicode, PC attributes as they are), so that the user's buffer comes back
// untouched on every way out.
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/cp437.h"
#include "platform/win32/console.h"
#include "platform/win32/keys.h"
#include "platform/win32/state.h"
#include "platform/win32/win32.h"

namespace {
constexpr int COLS = BindingState::Display::COLS, ROWS = BindingState::Display::ROWS;
constexpr auto& display = binding_state.display;  // this file's part of the state record

void window_size(HANDLE buffer, int& cols, int& rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(buffer, &info)) {
    cols = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  } else {
    cols = COLS;
    rows = ROWS;
  }
}

// Whether our buffer still is what fit_window made it: the window as last fitted, at the top,
// and a buffer of the window's size (at least the grid's).
bool still_fitted() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(display.own, &info)) return true;
  int cols = info.srWindow.Right - info.srWindow.Left + 1, rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return cols == display.window_cols && rows == display.window_rows && info.srWindow.Left == 0 &&
         info.srWindow.Top == 0 && info.dwSize.X == (cols > COLS ? cols : COLS) &&
         info.dwSize.Y == (rows > ROWS ? rows : ROWS);
}

// Gives our buffer the window's size (at least the grid's), asks a smaller window to grow as far
// as the screen allows, and places the grid.
void fit_window() {
  int cols, rows;
  window_size(display.own, cols, rows);
  if (cols < COLS || rows < ROWS) {
    COORD largest = GetLargestConsoleWindowSize(display.own);
    int want_cols = cols < COLS ? COLS : cols, want_rows = rows < ROWS ? ROWS : rows;
    if (largest.X > 0 && want_cols > largest.X) want_cols = largest.X;
    if (largest.Y > 0 && want_rows > largest.Y) want_rows = largest.Y;
    COORD grown = {static_cast<SHORT>(want_cols > COLS ? want_cols : COLS),
                   static_cast<SHORT>(want_rows > ROWS ? want_rows : ROWS)};
    SetConsoleScreenBufferSize(display.own, grown);
    SMALL_RECT w = {0, 0, static_cast<SHORT>(want_cols - 1), static_cast<SHORT>(want_rows - 1)};
    SetConsoleWindowInfo(display.own, TRUE, &w);
    window_size(display.own, cols, rows);
  }
  // No scroll-back: the buffer is exactly the window, or the grid where the window is smaller.
  SMALL_RECT top = {0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
  SetConsoleWindowInfo(display.own, TRUE, &top);
  COORD size = {static_cast<SHORT>(cols > COLS ? cols : COLS), static_cast<SHORT>(rows > ROWS ? rows : ROWS)};
  SetConsoleScreenBufferSize(display.own, size);
  SetConsoleWindowInfo(display.own, TRUE, &top);
  display.window_cols = cols;
  display.window_rows = rows;
  display.too_small = cols < COLS || rows < ROWS;
  con_set_grid_origin(con_grid_origin(cols, COLS), con_grid_origin(rows, ROWS));
  display.repaint = true;
}

void clear_buffer() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(display.own, &info)) return;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done;
  FillConsoleOutputCharacterW(display.own, L' ', cells, {0, 0}, &done);
  FillConsoleOutputAttribute(display.own, 0x07, cells, {0, 0}, &done);
}

void give_back() {
  if (!display.active) return;
  display.active = false;
  display.live.store(nullptr);
  display.request_shown.store(false);
  con_set_exit_offer(0);
  if (display.original) SetConsoleActiveScreenBuffer(display.original);
}
}  // namespace

int win_display_init() {
  if (display.active) return 1;
  display.original = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  if (display.original == INVALID_HANDLE_VALUE) {
    display.original = nullptr;
    return 0;
  }
  if (!GetConsoleCursorInfo(display.original, &display.original_cursor) || display.original_cursor.dwSize == 0)
    display.original_cursor = {25, TRUE};
  display.own = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (display.own == INVALID_HANDLE_VALUE) {
    display.own = nullptr;
    CloseHandle(display.original);
    display.original = nullptr;
    return 0;
  }
  // The new buffer starts with the size of the user's window.
  int cols, rows;
  window_size(display.original, cols, rows);
  COORD size = {static_cast<SHORT>(cols), static_cast<SHORT>(rows)};
  SetConsoleScreenBufferSize(display.own, size);
  DWORD mode;
  if (GetConsoleMode(display.own, &mode))
    SetConsoleMode(display.own, mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  if (!SetConsoleActiveScreenBuffer(display.own)) {
    CloseHandle(display.own);
    CloseHandle(display.original);
    display.own = display.original = nullptr;
    return 0;
  }
  display.active = true;
  display.live.store(display.own);
  con_add_step(give_back);
  fit_window();
  std::memset(display.shown, 0, sizeof display.shown);
  return 1;
}

void win_display_restore() {
  if (!display.own) return;
  con_remove_step(give_back);
  give_back();
  CloseHandle(display.own);
  display.own = nullptr;
  if (display.original) {
    SetConsoleCursorInfo(display.original, &display.original_cursor);
    CloseHandle(display.original);
  }
  display.original = nullptr;
}

void win_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible) {
  if (!display.own || !display.active) return;
  // A size change (the window's or the buffer's) fits the buffer again and redraws everything;
  // the size records of our own fitting change nothing.
  if (!still_fitted()) fit_window();
  if (display.repaint) clear_buffer();
  if (display.too_small) {
    int offer = con_exit_offer() != 0;
    if (display.repaint || offer != display.offer_shown) {
      if (!display.repaint) clear_buffer();
      // The request, centred in the window: the size needed, the size now, and Esc's part.
      std::vector<std::string> lines = con_too_small_lines(display.window_cols, display.window_rows, offer != 0);
      int top = (display.window_rows - static_cast<int>(lines.size())) / 2;
      for (size_t i = 0; i < lines.size(); ++i) {
        int left = (display.window_cols - static_cast<int>(lines[i].size())) / 2;
        COORD at = {static_cast<SHORT>(left < 0 ? 0 : left), static_cast<SHORT>((top < 0 ? 0 : top) + static_cast<int>(i))};
        DWORD done;
        WriteConsoleOutputCharacterA(display.own, lines[i].data(), static_cast<DWORD>(lines[i].size()), at, &done);
      }
      CONSOLE_CURSOR_INFO off = {display.original_cursor.dwSize, FALSE};
      SetConsoleCursorInfo(display.own, &off);
      display.offer_shown = offer;
    }
    display.request_shown.store(true);
    display.repaint = false;
    return;
  }
  // The offer to leave belongs to one spell of a too small window.
  display.request_shown.store(false);
  con_set_exit_offer(0);
  int ox, oy;
  con_grid_origin(&ox, &oy);
  // Only the rows from the first to the last changed one are written.
  int first = -1, last = -1;
  for (int r = 0; r < ROWS; ++r) {
    if (!display.repaint && std::memcmp(display.shown + r * COLS, cells + r * COLS, COLS * sizeof(uint16_t)) == 0)
      continue;
    if (first < 0) first = r;
    last = r;
  }
  if (first >= 0) {
    for (int i = first * COLS; i < (last + 1) * COLS; ++i) {
      display.frame[i].Char.UnicodeChar = static_cast<WCHAR>(cp437_unicode(static_cast<uint8_t>(cells[i])));
      display.frame[i].Attributes = static_cast<WORD>(cells[i] >> 8);
    }
    SMALL_RECT to = {static_cast<SHORT>(ox), static_cast<SHORT>(oy + first), static_cast<SHORT>(ox + COLS - 1),
                     static_cast<SHORT>(oy + last)};
    WriteConsoleOutputW(display.own, display.frame + first * COLS, {COLS, static_cast<SHORT>(last - first + 1)},
                        {0, 0}, &to);
    std::memcpy(display.shown + first * COLS, cells + first * COLS,
                static_cast<size_t>(last - first + 1) * COLS * sizeof(uint16_t));
  }
  display.repaint = false;
  CONSOLE_CURSOR_INFO ci = {display.original_cursor.dwSize, cursor_visible ? TRUE : FALSE};
  SetConsoleCursorInfo(display.own, &ci);
  if (cursor_col >= 0 && cursor_col < COLS && cursor_row >= 0 && cursor_row < ROWS)
    SetConsoleCursorPosition(display.own, {static_cast<SHORT>(ox + cursor_col), static_cast<SHORT>(oy + cursor_row)});
}

bool con_grid_hidden() {
  HANDLE h = display.live.load();
  if (!h) return false;
  if (display.request_shown.load()) return true;
  // Asked here too: a window made smaller without a size record hides the grid at once.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(h, &info)) return false;
  return info.srWindow.Right - info.srWindow.Left + 1 < COLS || info.srWindow.Bottom - info.srWindow.Top + 1 < ROWS;
}
