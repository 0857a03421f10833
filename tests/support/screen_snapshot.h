// What the headless display presented at one moment: the 80 x 25 cells (character in the low
// byte, attribute in the high byte) and the cursor. Runs in a child process keep their
// snapshots in a file, appended one after another.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScreenSnapshot {
  std::vector<uint16_t> cells;
  int cursor_col = 0, cursor_row = 0;
  bool cursor_visible = false;

  uint16_t at(int col, int row) const { return cells[static_cast<size_t>(row * 80 + col)]; }
  uint8_t ch(int col, int row) const { return static_cast<uint8_t>(at(col, row)); }
  uint8_t attr(int col, int row) const { return static_cast<uint8_t>(at(col, row) >> 8); }
  // The row's 80 characters as bytes (code page 437).
  std::string row_text(int row) const;
};

// The headless display's last presented screen.
ScreenSnapshot headless_snapshot();
// Appends a snapshot to the file at path; reads every snapshot of such a file back.
void append_snapshot(const std::string& path, const ScreenSnapshot& s);
std::vector<ScreenSnapshot> read_snapshots(const std::string& path);
