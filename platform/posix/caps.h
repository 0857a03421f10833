// What the terminal can do, as its terminfo description (the entry named by TERM) says:
// the strings the display and the input binding send, and the key strings it sends back.
// Strings are kept expanded and without padding, ready to write (also from signal handlers).
#pragma once
#include <string>

struct TermCaps {
  bool addressable = false;  // the cursor can be placed: the grid can be drawn at all
  std::string name;          // the entry's name (TERM)
  std::string alt_enter, alt_leave;      // alternate screen; empty: none
  std::string clear;                     // clear the screen, cursor home
  std::string cursor_hide, cursor_show;  // empty: the cursor cannot be hidden
  std::string cup;                       // the cursor-address capability, unexpanded
  std::string sgr0, bold, reverse;
  int colours = 0;                       // 0 without colour, else 8, 16, 256, ...
  std::string fg[16], bg[8];             // foreground and background in ANSI numbering
  bool mouse = false;                    // the terminal reports the mouse (kmous)
  std::string paste_on, paste_off;       // bracketed paste; empty: none
};

// Reads the description of `term` (null or empty: none). Without one, or without cursor
// addressing, the result is not addressable. Main thread only; not async-signal-safe.
TermCaps term_caps_load(const char* term);
// The capabilities of an xterm-like terminal with 16 colours, used where no description is
// consulted (renderer tests).
const TermCaps& term_caps_ansi();
// A key string of the description loaded last (kcuu1, kf1, ...), or null.
const char* term_caps_key(const char* capability);
// Appends the sequence that puts the cursor at (col, row), both from 0.
void term_caps_move(const TermCaps& caps, int col, int row, std::string& out);
// Drops terminfo padding ($<5>, $<2*/>) from a capability string.
std::string term_caps_unpad(const char* s);
// The description of this process's terminal (TERM), read once on first use.
const TermCaps& term_caps_current();
