// The POSIX platform's one state record: everything its pieces keep between calls, one
// sub-record per piece. It is constant-initialized (no constructor runs at start-up), so a
// signal handler that comes before main, or before another file's initializers, finds it whole.
// Members that hold strings are made when first used (an optional, or a vector for the
// console's lines): not every compiler this builds with makes a std::string at compile time.
// What a signal handler or the input reader thread touches is atomic (or behind the mouse's
// mutex), exactly as each piece describes.
#pragma once
#include <pthread.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/posix/caps.h"
#include "platform/posix/display.h"
#include "platform/posix/keys.h"

// The terminal session (terminal.cpp): give-back steps, signal flags, the wake-up channel and
// the modes of the alternate screen.
struct SessionState {
  static constexpr int MAX_STEPS = 8;
  struct Step {
    void (*leave)() = nullptr;
    void (*reenter)() = nullptr;
  };
  Step steps[MAX_STEPS] = {};
  std::atomic<int> step_count{0};
  std::atomic<bool> left{false};
  std::atomic<bool> resized{false};
  std::atomic<bool> continued{false};
  std::atomic<unsigned> continue_count{0};  // SIGCONT signals seen
  std::atomic<int> exit_offer{0};
  // A job-control key's signal that the handler passes on to the rest of the process group
  // once the terminal is given back (0 none).
  std::atomic<int> group_signal{0};
  int wake_pipe[2] = {-1, -1};
  std::atomic<bool> on_alternate{false};
  std::atomic<bool> alternate_modes_on{false};  // on_enter was written on the alternate screen
  std::atomic<const char*> alternate_enter{nullptr};
  std::atomic<const char*> alternate_leave{nullptr};
  bool handlers_installed = false;
};

// The terminal's description (caps.cpp).
struct CapsState {
  bool loaded = false;  // a description was set up, so tigetstr may be asked
  std::optional<TermCaps> current;  // this process's terminal, read on first use (main thread)
};

// The display (display.cpp). The enter and leave bytes are plain buffers: leaving runs in
// signal handlers and writes them with write(2).
struct DisplayState {
  char enter_bytes[256] = {};
  char leave_bytes[256] = {};
  size_t enter_len = 0, leave_len = 0;
  TermRenderer renderer;
  bool active = false;
  std::atomic<bool> shown{false};  // active, as the input reader asks it
};

// The keyboard feed (input.cpp): raw mode, the keyboard protocol, the reader thread and its
// decoder.
struct InputState {
  bool installed = false;
  bool output_ok = false;     // standard output is a terminal that can be sent modes and queries
  bool kitty_events = false;  // on the text screen the terminal reports presses and releases
  struct termios saved_modes = {};
  struct termios raw_modes = {};
  std::optional<TermKeys> decoder;  // made by the first install; the reader thread's while it runs
  pthread_t reader = {};
  bool reader_running = false;
  int stop_pipe[2] = {-1, -1};
  // What the text screen switches on when it is shown and off before it is left (CAN first:
  // a frame cut off by a signal may have left an escape sequence open).
  char modes_on[64] = {};
  char modes_off[64] = {};
  // A lone Escape waits in the decoder for a moment; it is dropped when a dialog flushed the
  // queue meanwhile (reader thread).
  uint32_t flushes_at_escape = 0;
};

// The mouse (input.cpp) as a polled state: buttons and position now, kept current by the
// reader under `lock`. A change counter lets the idle wait see a change it has not been shown.
struct MouseState {
  bool on = false;  // mouse reporting is switched on with the text screen
  std::mutex lock;
  int now_buttons = 0, now_x = 0, now_y = 0;
  std::atomic<unsigned> changes{0};
  unsigned seen = 0;  // main thread: the change count at the last poll
  // Buttons pressed since the last poll, remembered until a poll has seen them, so that a
  // press and release that both come between two polls still make a click; with the position
  // of the first of them, and the key queue's flush count then: a dialog's start flushes, and
  // a press from before it does not reach it.
  int latched = 0, latched_x = 0, latched_y = 0;
  uint32_t latched_flushes = 0;
  bool release_unseen = false;  // main thread: a poll reported a press already let go
};

// Files (files.cpp).
struct FilesState {
  bool size_signal_ignored = false;  // SIGXFSZ is ignored
};

// The console's text streams (system.cpp).
struct ConsoleState {
  struct Buffer {
    std::vector<char> pending;  // the line not yet written
    int tty = -1;  // -1 unknown, 0 no, 1 yes
  };
  Buffer buffers[3];  // by ConStream: [1] output, [2] error
  int error_copy = -2;  // where the error stream is copied: -2 not decided yet, -1 nowhere
};

struct BindingState {
  SessionState session;
  CapsState caps;
  DisplayState display;
  InputState input;
  MouseState mouse;
  FilesState files;
  ConsoleState console;
};

extern BindingState binding_state;
