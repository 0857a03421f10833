/*
 * Captures the headless screen as a value and moves such values through a file of fixed-size
 * binary records. headless_snapshot copies the live cells; append_snapshot packs one snapshot into
 * a record behind the earlier ones, and read_snapshots steps through the file by the same size, so
 * writer and reader must keep the same layout.
 */
#include "support/screen_snapshot.h"

#include <cstring>

#include "support/headless.h"
#include "support/installer_file.h"

namespace {
constexpr size_t CELLS = 80 * 25;
// In the file: the cells, then column, row and visibility as three 16-bit values.
constexpr size_t RECORD_WORDS = CELLS + 3;
}  // namespace

std::string ScreenSnapshot::row_text(int row) const {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(ch(c, row));
  return s;
}

ScreenSnapshot headless_snapshot() {
  const uint16_t* c = headless_cells();
  return {std::vector<uint16_t>(c, c + CELLS), headless_cursor_col(), headless_cursor_row(),
          headless_cursor_visible()};
}

void append_snapshot(const std::string& path, const ScreenSnapshot& s) {
  uint16_t rec[RECORD_WORDS];
  // The copy length is fixed, so s.cells must hold all 2000 cells.
  std::memcpy(rec, s.cells.data(), CELLS * 2);
  rec[CELLS] = static_cast<uint16_t>(s.cursor_col);
  rec[CELLS + 1] = static_cast<uint16_t>(s.cursor_row);
  rec[CELLS + 2] = s.cursor_visible ? 1 : 0;
  append_file_bytes(path, rec, sizeof rec);
}

std::vector<ScreenSnapshot> read_snapshots(const std::string& path) {
  std::vector<uint8_t> bytes = read_file_bytes(path);
  std::vector<ScreenSnapshot> out;
  const size_t rec = RECORD_WORDS * 2;
  // A trailing partial record is ignored: a record takes 4006 bytes, so 5000 bytes yield one
  // snapshot.
  for (size_t at = 0; at + rec <= bytes.size(); at += rec) {
    ScreenSnapshot s;
    s.cells.resize(CELLS);
    std::memcpy(s.cells.data(), bytes.data() + at, CELLS * 2);
    uint16_t cur[3];
    std::memcpy(cur, bytes.data() + at + CELLS * 2, sizeof cur);
    s.cursor_col = cur[0];
    s.cursor_row = cur[1];
    s.cursor_visible = cur[2] != 0;
    out.push_back(std::move(s));
  }
  return out;
}
