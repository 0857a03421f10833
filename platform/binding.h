// The platform seam: one binding chosen once at start-up stands in for the PC's keyboard,
// mouse and display. Each platform's folder provides its native binding; the tests bring a
// headless one. The core reaches the binding only through the functions below.
#pragma once
#include <cstdint>

// What a wait reports: input may have arrived, or the user asked to leave the program (the
// terminal's and the console's offer while the window is too small for the grid).
enum PlatformWait { PLATFORM_WAIT_INPUT = 0, PLATFORM_WAIT_LEAVE = 1 };

struct PlatformBinding {
  const char* name;

  // Display: the 80 x 25 text memory is owned by the screen module; the binding shows it.
  int (*display_init)();          // 1 on success, 0 when no suitable display exists
  void (*display_restore)();      // gives the display back as it was found
  // Shows cells (2000 of them, char low byte, attribute high byte) and the cursor.
  void (*display_present)(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible);

  // Keyboard: once installed, the binding feeds set-1 scan-code bytes to the seam's keyboard
  // device (kbd_feed_scan_code, platform/keyboard.h).
  int (*input_install)();         // nonzero on success
  void (*input_uninstall)();      // undoes install and discards input not yet read
  int (*input_read_key)();        // blocking read of one key while the driver is not installed

  // Mouse facility: positions in virtual pixels, 8 x 8 per text cell.
  int (*mouse_button_count)();    // 0 when no mouse can be reported
  int (*mouse_poll)(int* x, int* y);  // button bits (bit 0 left, bit 1 right)
  void (*mouse_move)(int x, int y);

  // Optional members (null when left out), by device.
  // Display: its own text memory of 80 x 25 cells (or null), which the screen module then
  // writes directly instead of its own array.
  uint16_t* (*display_memory)() = nullptr;
  // Keyboard: the wait, one of the two set. input_wait blocks until input may have arrived
  // (never spins). input_wait_or_leave, used instead when set, is the wait of a binding that
  // can report a request to leave: it blocks as input_wait does and returns
  // PLATFORM_WAIT_LEAVE once for each request, else PLATFORM_WAIT_INPUT.
  void (*input_wait)() = nullptr;
  int (*input_wait_or_leave)() = nullptr;
  // Keyboard: empties the platform's own keyboard buffer (the BIOS one on a PC) when the
  // driver's queue is flushed.
  void (*input_flush)() = nullptr;
  // Mouse: the driver's own pointer, shown and hidden with the counter of mouse_show and
  // mouse_hide (a driver that draws into the text memory needs both).
  void (*mouse_pointer_show)() = nullptr;
  void (*mouse_pointer_hide)() = nullptr;
};

// Selects the binding; called once at start-up before any other core operation.
void platform_bind(const PlatformBinding* binding);
// The selected binding; an unbound seam has no display, no input and no mouse.
const PlatformBinding& platform();

// The idle wait: shows the current screen if the display is up, then blocks in the binding
// until input may have arrived. The dialog loop and the final key wait call it; on
// PLATFORM_WAIT_LEAVE the caller ends the run (or its own loop) the normal way.
PlatformWait platform_idle_wait();

// This platform's own binding (the terminal on POSIX), defined in the platform's folder.
const PlatformBinding* platform_native_binding();

// Called by platform_idle_wait before it blocks (the screen module registers its present step).
void platform_set_before_wait(void (*hook)());
