// What the Windows console binding computes without the console itself: key records into the
// set-1 bytes a PC keyboard controller would send, mouse records into the polled mouse state,
// and where the 80 x 25 grid stands in a console window. Kept free of <windows.h> so that the
// rules can be checked on any host; the flag values are the console's own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// dwControlKeyState bits of a console key record.
constexpr uint32_t CON_RIGHT_ALT = 0x0001;
constexpr uint32_t CON_LEFT_ALT = 0x0002;
constexpr uint32_t CON_RIGHT_CTRL = 0x0004;
constexpr uint32_t CON_LEFT_CTRL = 0x0008;
constexpr uint32_t CON_SHIFT = 0x0010;
constexpr uint32_t CON_ENHANCED = 0x0100;

// The fields of one console key record that matter here.
struct ConKeyEvent {
  bool down = true;
  uint16_t repeat = 1;   // wRepeatCount: auto-repeat folded into one record
  uint16_t vk = 0;       // wVirtualKeyCode
  uint16_t scan = 0;     // wVirtualScanCode (0 when the console could not tell)
  uint16_t ch = 0;       // uChar.UnicodeChar
  uint32_t state = 0;    // dwControlKeyState
};

// The Shift keys as the keyboard model has been told about them.
struct ConKeys {
  bool left_shift = false;
  bool right_shift = false;
};

enum ConKeyAction {
  CON_KEY_FEED = 0,       // feed the bytes (possibly none)
  CON_KEY_INTERRUPT = 1,  // Ctrl+C or Ctrl+Break: end the program
};

// Appends to out the set-1 bytes for the record: E0 before each byte of an enhanced key, the
// release bit on key-up, one press per repeat. A record without a scan code is placed by its
// virtual key, or by its character on the US layout. Shift presses or releases are added where
// the record's Shift state differs from what the model was told.
ConKeyAction con_key_translate(ConKeys& keys, const ConKeyEvent& e, std::vector<uint8_t>& out);

// A mouse record's position (cells of the screen buffer) relative to the grid at origin,
// clamped to the grid, in the mouse facility's units (8 per cell); button bits 0 left, 1 right,
// 2 middle.
struct ConMouse {
  int buttons, x, y;
};
ConMouse con_mouse_state(uint32_t button_state, int cell_x, int cell_y, int origin_x, int origin_y);

// The mouse states the reader took from the console, each seen by one poll, so that a press
// and its release between two polls still make a click; motion with the buttons unchanged
// replaces the newest entry. With the queue full the oldest entry goes: the latest click counts.
struct ConMouseQueue {
  static constexpr int CAPACITY = 64;
  ConMouse ring[CAPACITY] = {};
  int first = 0, count = 0;
  ConMouse now = {0, 0, 0};  // the state the last poll saw
};
// Adds a state; with hidden (the grid cannot be seen) a button can only be let go, where the
// pointer last was.
void con_mouse_push(ConMouseQueue& q, ConMouse s, bool hidden);
// The next state for a poll (the current one when none waits).
ConMouse con_mouse_take(ConMouseQueue& q);
// A dialog starts: the newest state becomes the current one and nothing waits, so a click
// made before the dialog does not act on it.
void con_mouse_settle(ConMouseQueue& q);

// Column or row of the grid's top-left cell in a window of the given width or height: centred,
// never negative.
int con_grid_origin(int window_size, int grid_size);
// The request shown while the console window (cols x rows) is smaller than the grid, as lines
// that fit the window: the size needed and the size now, and that Esc leaves; with the offer
// to leave made (Esc pressed once), the question instead.
std::vector<std::string> con_too_small_lines(int cols, int rows, bool offer);

