// The console shared by the Windows display and keyboard: the handles, the grid's place in the
// window, and the give-back steps that every way out runs (normal end, Ctrl+C, Ctrl+Break,
// closing the window, a crash).
#pragma once
#include <windows.h>

// The console input handle (standard input when it is a console, else CONIN$), or null.
HANDLE con_input_handle();

// Give-back steps, run newest first by con_give_back_all (once; safe from the console's
// control thread and from the crash filter). Registering installs the handlers.
void con_add_step(void (*give_back)());
void con_remove_step(void (*give_back)());
void con_give_back_all();

// Ends the process as the console's own Ctrl+C handling would, after giving everything back.
[[noreturn]] void con_interrupted();

// The grid's top-left cell in the screen buffer (the mouse needs it), set by the display.
void con_set_grid_origin(int x, int y);
void con_grid_origin(int* x, int* y);

// Wakes the idle wait (set by the keyboard reader whenever it delivered something).
HANDLE con_wake_event();

// While the console window is too small for the grid (the display shows its request instead),
// set by the display at each frame and by the keyboard reader, which asks the window itself.
bool con_grid_hidden();

// The offer to leave made while the grid is hidden: 0 none, 1 asked (Esc once), 2 accepted.
int con_exit_offer();
void con_set_exit_offer(int offer);
