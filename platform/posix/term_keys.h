// Turns what a terminal sends into set-1 scan-code bytes for the keyboard driver, and mouse
// reports into button states. Pure: fed from byte strings, with the wait that tells a lone
// Escape from the start of a sequence passed in as an event, so it can be tested byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One mouse report: the button bits after it (bit 0 left, bit 1 right, bit 2 middle) and the
// terminal cell under the pointer, from (0, 0).
struct TermMouseEvent {
  int buttons;
  int col;
  int row;
};

struct TermKeysOutput {
  std::vector<uint8_t> scan;             // set-1 bytes, in order
  std::vector<TermMouseEvent> mouse;     // mouse reports, in order
  int kitty_flags = -1;                  // answer to the keyboard-flags query, -1 when none
  bool device_attributes = false;        // a primary device-attributes answer arrived
  bool cursor_report = false;            // the awaited cursor-position answer arrived
  void clear() {
    scan.clear();
    mouse.clear();
    kitty_flags = -1;
    device_attributes = cursor_report = false;
  }
};

struct TermKeys {
  int state = 0;            // where in a sequence the decoder stands
  std::string seq;          // bytes of the sequence so far
  bool overlong = false;    // the sequence outgrew seq and is being skipped
  bool paste = false;       // inside a bracketed paste
  bool key_events = false;  // the terminal reports press, repeat and release (kitty flags)
  bool cursor_query = false;  // a cursor-position query is out: CSI row;col R answers it
  int utf8_left = 0;        // continuation bytes still expected
  int mouse_buttons = 0;
  bool down[256] = {};      // key numbers the terminal reported pressed and not yet released
};

// Starts over; key_events says whether presses and releases arrive as separate events.
void term_keys_reset(TermKeys& d, bool key_events);
void term_keys_feed(TermKeys& d, std::string_view bytes, TermKeysOutput& out);
// Whether the decoder holds an unfinished sequence that term_keys_timeout would settle.
bool term_keys_waiting(const TermKeys& d);
// No byte followed in time: a lone Escape is the Escape key; a cut-off sequence is dropped.
void term_keys_timeout(TermKeys& d, TermKeysOutput& out);

// The keyboard-protocol flags the terminal binding asks for: disambiguate, report event
// types, report all keys as escape codes.
constexpr int TERM_KITTY_FLAGS = 1 | 2 | 8;

// A mouse position in terminal cells as the driver's virtual pixels (8 x 8 per cell), relative
// to the 80 x 25 grid centred in a terminal of cols x rows, clamped to the grid.
void term_mouse_pixels(int col, int row, int cols, int rows, int* x, int* y);

// Whether the installed terminal input binding receives separate press and release events
// (the terminal took the keyboard-protocol flags); false when not installed.
bool term_input_key_events();
