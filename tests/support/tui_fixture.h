// Shared pieces of the text-screen and dialog tests: a headless screen, snapshots of what was
// presented at each wait of a scripted run, and pictures of screen regions written as text.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "platform/binding.h"
#include "platform/hosted/cp437.h"
#include "support/headless.h"
#include "support/screen_snapshot.h"
#include "tui/dialog.h"
#include "tui/screen.h"

// What the display showed at each wait of the program.
inline std::vector<ScreenSnapshot>& snaps() {
  static std::vector<ScreenSnapshot> s;
  return s;
}

inline void record_snap(int) { snaps().push_back(headless_snapshot()); }

// The code page 437 code of a Unicode character (the inverse of the display's table).
inline uint8_t cp437_from(uint32_t u) {
  for (int c = 1; c < 256; ++c)
    if (cp437_unicode(static_cast<uint8_t>(c)) == u) return static_cast<uint8_t>(c);
  return 0;
}

inline std::vector<uint32_t> decode_utf8(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t u = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(u);
    i += static_cast<size_t>(n);
  }
  return out;
}

// 25 lines of characters, each followed by its attributes in hexadecimal.
inline std::string cells_text(const uint16_t* cells) {
  std::string out;
  char hex[4];
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) out += cp437_utf8(static_cast<uint8_t>(cells[r * 80 + c]));
    out += '\n';
    for (int c = 0; c < 80; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", cells[r * 80 + c] >> 8);
      out += hex;
    }
    out += '\n';
  }
  return out;
}

// Compares a rectangle of cells (from `cells`, 2000 of them) with a picture: rows of
// characters (UTF-8, box drawing as the PC shows it) and rows of attribute letters, read
// through `legend`; '?' in either leaves the cell unchecked.
inline void expect_picture(const uint16_t* cells, int col0, int row0, const std::vector<std::string>& chars,
                           const std::vector<std::string>& attrs, const std::map<char, uint8_t>& legend,
                           const std::string& what = "") {
  ASSERT_EQ(chars.size(), attrs.size());
  int failures = 0;
  for (size_t r = 0; r < chars.size(); ++r) {
    std::vector<uint32_t> cps = decode_utf8(chars[r]);
    ASSERT_EQ(cps.size(), attrs[r].size()) << "picture row " << r;
    for (size_t c = 0; c < cps.size(); ++c) {
      int col = col0 + static_cast<int>(c), row = row0 + static_cast<int>(r);
      uint16_t cell = cells[row * 80 + col];
      if (cps[c] != '?') {
        uint8_t want = cps[c] < 0x80 ? static_cast<uint8_t>(cps[c]) : cp437_from(cps[c]);
        if ((cell & 0xFF) != want && failures++ < 8)
          ADD_FAILURE() << what << " char at (" << col << "," << row << ") is 0x" << std::hex
                        << (cell & 0xFF) << ", wanted 0x" << int(want);
      }
      char a = attrs[r][c];
      if (a != '?') {
        auto it = legend.find(a);
        ASSERT_NE(it, legend.end()) << "legend lacks " << a;
        if ((cell >> 8) != it->second && failures++ < 8)
          ADD_FAILURE() << what << " attribute at (" << col << "," << row << ") is 0x" << std::hex
                        << (cell >> 8) << ", wanted 0x" << int(it->second);
      }
    }
  }
  if (failures) ADD_FAILURE() << what << ": " << failures << " cells differ; screen:\n" << cells_text(cells);
}

// The attribute letters used in the pictures.
inline const std::map<char, uint8_t>& box_legend() {
  static const std::map<char, uint8_t> m = {
      {'b', 0x17}, {'W', 0x1F}, {'s', 0x00}, {'g', 0x08}, {'R', 0x4F},
      {'d', 0x10}, {'D', 0x40}, {'c', 0x30}, {'t', 0x70}, {'l', 0x77},
  };
  return m;
}

// A headless screen with the install sequence's background, as every box is drawn over it.
class HeadlessScreen : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }
  // Everything back to the start: an empty script, a new screen with the background.
  void restart(int mouse_buttons = 2) {
    screen_restore();
    platform_bind(headless_binding());
    headless_reset();
    headless_set_mouse_buttons(mouse_buttons);
    snaps().clear();
    ASSERT_EQ(screen_init(), 1);
    mouse_init();
    clear_screen(0xB1, 0x08);
    headless_set_wait_hook(record_snap);
  }
  void TearDown() override {
    headless_set_wait_hook(nullptr);
    screen_restore();
  }
};

// Key values as the keyboard reports them.
constexpr int K_LEFT = 0x4B00, K_RIGHT = 0x4D00, K_HOME = 0x4700, K_END = 0x4F00;
