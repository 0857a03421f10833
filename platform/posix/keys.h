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

// A job-control key (Ctrl+C, Ctrl+Z, Ctrl+\): what the terminal's own line discipline would
// have turned into a signal. `at` is the number of scan bytes decoded before it.
enum TermJobKey { TERM_JOB_INTERRUPT = 1, TERM_JOB_SUSPEND, TERM_JOB_QUIT };
struct TermJobEvent {
  TermJobKey key;
  size_t at;
};

struct TermKeysOutput {
  std::vector<uint8_t> scan;             // set-1 bytes, in order
  std::vector<TermMouseEvent> mouse;     // mouse reports, in order
  std::vector<TermJobEvent> jobs;        // job-control keys, in order
  int kitty_flags = -1;                  // answer to the keyboard-flags query, -1 when none
  bool device_attributes = false;        // a primary device-attributes answer arrived
  bool cursor_report = false;            // the awaited cursor-position answer arrived
  void clear() {
    scan.clear();
    mouse.clear();
    jobs.clear();
    kitty_flags = -1;
    device_attributes = cursor_report = false;
  }
};

// A key string the terminal's description gives (cursor keys, function keys, ...) and the key
// number it stands for (scan code, 0x80 added for the E0-prefixed keys).
struct TermKeyString {
  std::string bytes;
  int key;
  int mods;  // 1 Shift, 2 Alt, 4 Ctrl, as if held with it
};

struct TermKeys {
  int state = 0;            // where in a sequence the decoder stands
  std::string seq;          // bytes of the sequence so far
  std::string raw;          // the whole escape sequence so far, from its Escape
  std::vector<TermKeyString> strings;  // the terminal's own key strings, tried first
  bool overlong = false;    // the sequence outgrew seq and is being skipped
  bool paste = false;       // inside a bracketed paste
  bool key_events = false;  // the terminal reports press, repeat and release (kitty flags)
  bool cursor_query = false;  // a cursor-position query is out: CSI row;col R answers it
  int utf8_left = 0;        // continuation bytes still expected
  int mouse_buttons = 0;
  bool down[256] = {};      // key numbers the terminal reported pressed and not yet released
};

// Starts over; key_events says whether presses and releases arrive as separate events. The
// terminal's key strings are kept.
void term_keys_reset(TermKeys& d, bool key_events);
// Switches between separate press/release events and legacy keys; keys still down are
// released first, so the driver is not left with a key held.
void term_keys_set_key_events(TermKeys& d, bool key_events, TermKeysOutput& out);
// Takes the terminal's key strings: lookup gives the string of a terminfo key capability
// (kcuu1, kf1, ...) or null.
void term_keys_load_strings(TermKeys& d, const char* (*lookup)(const char* capability));
void term_keys_feed(TermKeys& d, std::string_view bytes, TermKeysOutput& out);
// How long to wait for the next byte before term_keys_timeout settles what is open, in
// milliseconds; -1 when nothing is open.
int term_keys_wait_ms(const TermKeys& d);
bool term_keys_waiting(const TermKeys& d);
// Whether a lone Escape is waiting to be settled (a time-out makes it the Escape key).
bool term_keys_escape_pending(const TermKeys& d);
// No byte followed in time: a lone Escape is the Escape key; a cut-off sequence is dropped; a
// paste whose end marker never came is over.
void term_keys_timeout(TermKeys& d, TermKeysOutput& out);

// A lone Escape counts as the key once no byte followed it for this long. Terminals send a
// sequence in one write, so its bytes arrive together; the wait only covers slow links.
constexpr int TERM_ESCAPE_WAIT_MS = 50;
// A paste ends by itself after this long without a byte, end marker or not.
constexpr int TERM_PASTE_WAIT_MS = 400;

// The keyboard-protocol flags the terminal binding asks for: disambiguate, report event
// types, report all keys as escape codes.
constexpr int TERM_KITTY_FLAGS = 1 | 2 | 8;

// A mouse position in terminal cells as the driver's virtual pixels (8 x 8 per cell), relative
// to the 80 x 25 grid centred in a terminal of cols x rows, clamped to the grid.
void term_mouse_pixels(int col, int row, int cols, int rows, int* x, int* y);

// Whether the installed terminal input binding receives separate press and release events:
// the terminal took the keyboard-protocol flags and the text screen (where they are on) is
// shown; false when not installed.
bool term_input_key_events();
