// The boxes the stages share, and the composing of their lines. Every box of the install
// sequence is centred and runs through run_box.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tui/dialog.h"

struct InstallRun;

// What run_box does with the box once it has run.
enum BoxEnd { BOX_FREE, BOX_KEEP };

// Runs a built box as the run's current one (so that an exit on the way frees it) and returns
// what dialog_run returned. BOX_FREE then frees it and makes the box beneath current again (a
// shared box runs this way on top of the stage's box); BOX_KEEP leaves a stage's box current,
// to be run again or freed with free_box.
int run_box(InstallRun& run, Dialog* d, BoxEnd end = BOX_FREE);
// Draws a box that waits for nothing as the current one, in place of the current one, which
// is freed without erasing (the new box covers it).
void show_box(InstallRun& run, Dialog* d);
// Frees the current box, if there is one; erase_box erases it from the screen first.
void free_box(InstallRun& run);
void erase_box(InstallRun& run);

// A box of text lines with "Yes" (1, the default) and "No" (0); Esc gives 0.
int ask_yes_no(InstallRun& run, std::initializer_list<const char*> lines);

// "Install has not been completed." Yes/No: 1 when the user confirms leaving, else 0.
int confirm_exit(InstallRun& run);

// The "Error" box with message and, when given, detail as a fourth line; returns once the user
// confirms or cancels. A null message shows nothing.
void show_error(InstallRun& run, const char* message, const char* detail);

// Appends at most max_chars characters of text to the NUL-terminated text in buf (size bytes),
// never past its end.
void line_append(char* buf, size_t size, const char* text, size_t max_chars = SIZE_MAX);

// Appends a box line, wrapped at blanks into lines of at most max_len characters.
void dialog_add_wrapped(Dialog* d, const char* text, size_t max_len);
