// The headless binding's controls, for tests: a script of input delivered at the moments the
// program waits, and the presented screen read back.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/binding.h"

// The headless binding itself (bind it with platform_bind, or let headless_reset do it).
const PlatformBinding* headless_binding();

// Input script. Each call appends one step; a step is delivered at one wait of the program.
void headless_reset();  // binds the headless binding; removes the keyboard driver and clears
                        // its state; empty script; a two-button mouse at (0, 0), no button
                        // held; display on
void headless_script_scan(std::vector<uint8_t> bytes);    // raw set-1 bytes in one step
void headless_script_key(int key);                        // one key (a character, or a KEY_ value
                                                          // / scan code << 8) pressed and released
void headless_script_text(const char* text);              // one step per character typed
void headless_script_mouse(int buttons, int col, int row);// mouse state from this step on (cells)
void headless_script_leave();                             // the wait reports a request to leave
                                                          // (as Esc twice on a too small window)
// What happens when the script is used up and the program waits again: the test fails with
// this message on standard error and the process ends with code 99.
int headless_steps_left();
void headless_set_mouse_buttons(int count);               // 0: no mouse (the default is 2)
void headless_set_display_available(bool available);      // display_init fails when false
void headless_set_key_for_read(int key);                  // what input_read_key returns
// Called at each wait before the next step is delivered (e.g. to snapshot the screen). The
// hook may append steps.
void headless_set_wait_hook(void (*hook)(int wait_number));
// Whether input_install succeeds (true unless set otherwise), and whether it is installed now.
void headless_set_input_available(bool available);
bool headless_input_installed();
// How many times the program has waited since the last reset.
int headless_wait_count();
// The set-1 bytes headless_script_key uses for a key (empty when no US key gives it): a
// character's make and break code, inside a Left Shift make and break when it needs Shift;
// a key number in the high byte (0x80 and up, and the separate navigation keys, with E0).
std::vector<uint8_t> headless_key_bytes(int key);

// Display: the cells last presented, and the cursor.
void headless_display_reset();                            // display state back to the start
const uint16_t* headless_cells();
int headless_cursor_col();
int headless_cursor_row();
bool headless_cursor_visible();
bool headless_display_active();
