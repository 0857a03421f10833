// The Windows console binding's one state record: everything its pieces change while the
// program runs, one sub-record per piece, in the one instance binding.cpp defines. Constant-
// initialized (binding.cpp checks it with constinit), so it is ready before any constructor
// of another file runs and whatever order the static initializers take.
// What the keyboard reader thread and the console's control handler share with the main thread
// is atomic, or the mouse queue behind its lock.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win32/keys.h"

struct BindingState {
  // The console session (console.cpp): the give-back steps every way out runs, the grid's
  // place in the window, the offer to leave, the wake event and the input handle.
  struct Session {
    static constexpr int MAX_STEPS = 8;
    void (*steps[MAX_STEPS])() = {};
    std::atomic<int> step_count{0};
    std::atomic<bool> given_back{false};
    std::atomic<int> origin_x{0}, origin_y{0};
    std::atomic<int> exit_offer{0};
    bool handlers_installed = false;
    HANDLE wake = nullptr;
    HANDLE input = nullptr;
    bool input_looked_up = false;
  } session;

  // The display (display.cpp): our screen buffer, the user's, and what the window shows.
  struct Display {
    static constexpr int COLS = 80, ROWS = 25;
    HANDLE original = nullptr;  // the buffer that was active when the display started
    HANDLE own = nullptr;
    CONSOLE_CURSOR_INFO original_cursor = {25, TRUE};
    bool active = false;
    int window_cols = 0, window_rows = 0;  // the console window as last fitted
    bool repaint = true;                   // the next present writes every cell and the margins
    bool too_small = false;
    int offer_shown = 0;  // the offer to leave as the request last showed it
    // For the keyboard reader: our buffer while it is active, and whether the request is up.
    std::atomic<HANDLE> live{nullptr};
    std::atomic<bool> request_shown{false};
    uint16_t shown[COLS * ROWS] = {};
    CHAR_INFO frame[COLS * ROWS] = {};
  } display;

  // The keyboard (input.cpp): the console input's mode, the reader thread and its stop event,
  // and the Shift keys as the reader told the keyboard model about them (the reader's alone
  // while it runs).
  struct Input {
    bool installed = false;
    HANDLE in = nullptr;
    DWORD saved_mode = 0;
    HANDLE reader = nullptr;
    HANDLE stop = nullptr;
    ConKeys keys;
  } input;

  // The mouse (input.cpp): the states from the reader, each seen by one poll, behind the lock.
  struct Mouse {
    SRWLOCK lock = SRWLOCK_INIT;
    ConMouseQueue queue;
  } mouse;

  // Files (files.cpp): part of the names of the files made beside a path, so that retries differ.
  struct Files {
    unsigned temp_counter = 0;
  } files;

  // The console streams (system.cpp): each stream's text not yet handed to its handle.
  struct Streams {
    std::string out, err;
  } streams;
};

extern BindingState binding_state;
