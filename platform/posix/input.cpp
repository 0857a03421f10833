// The terminal input binding: raw mode, the keyboard protocol and mouse reporting, and a
// reader thread that plays the keyboard interrupt's part, feeding set-1 bytes to the driver.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/binding.h"
#include "platform/hosted/too_small.h"
#include "platform/keyboard.h"
#include "platform/posix/caps.h"
#include "platform/posix/display.h"
#include "platform/posix/posix.h"
#include "platform/posix/keys.h"
#include "platform/posix/state.h"
#include "platform/posix/terminal.h"

namespace {
// The keyboard protocol: asked for while installed, used only on the text screen.
constexpr char KITTY_QUERY[] = "\x1b[?u\x1b[c";  // flags query, then primary device attributes
constexpr char KITTY_PUSH[] = "\x1b[>11u";       // TERM_KITTY_FLAGS
constexpr char KITTY_POP[] = "\x1b[<u";
constexpr char PASTE_ON[] = "\x1b[?2004h";
constexpr char PASTE_OFF[] = "\x1b[?2004l";
// Button-event tracking where the terminal knows it, else press and release tracking (the
// Linux console); SGR reports where known, else the classic ones, which the decoder reads too.
constexpr char MOUSE_ON[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char MOUSE_OFF[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr char CURSOR_QUERY[] = "\x1b[6n";
static_assert(TERM_KITTY_FLAGS == 11, "KITTY_PUSH spells the flags out");

constexpr int ANSWER_WAIT_MS = 200;   // longest wait for the terminal's answers
constexpr int DRAIN_QUIET_MS = 300;   // giving back: input has stopped once nothing came this long
constexpr int DRAIN_MAX_MS = 5000;    // ... and the drain never takes longer than this

constexpr InputState& input = binding_state.input;
constexpr MouseState& mouse = binding_state.mouse;

void write_text(const char* s, size_t n) {
  if (input.output_ok) term_write(s, n);
}
template <size_t N>
void write_text(const char (&s)[N]) {
  write_text(s, N - 1);
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads what the terminal sends until done() says so, or ms have passed, or (quiet_ms >= 0)
// nothing came for quiet_ms; keys typed meanwhile stay in out.
template <typename Done>
void read_answers(TermKeys& d, TermKeysOutput& out, int ms, Done done, int quiet_ms = -1) {
  int64_t end = now_ms() + ms;
  char buf[4096];
  while (!done(out)) {
    int left = static_cast<int>(end - now_ms());
    if (left <= 0) return;
    if (quiet_ms >= 0 && quiet_ms < left) left = quiet_ms;
    struct pollfd p = {term_in_fd(), POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    ssize_t n = read(term_in_fd(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    term_keys_feed(d, std::string_view(buf, static_cast<size_t>(n)), out);
  }
}

void window_size(int& cols, int& rows) {
  struct winsize ws {};
  if ((ioctl(term_out_fd(), TIOCGWINSZ, &ws) == 0 || ioctl(term_in_fd(), TIOCGWINSZ, &ws) == 0) &&
      ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = 80;
    rows = 25;
  }
}

// While the grid cannot be seen, no key reaches the driver, except that releases still go
// through (the driver must not keep a key held). Escape meanwhile offers to leave: once
// asks, twice accepts, any other key withdraws the offer.
void feed_hidden(const uint8_t* scan, size_t n, bool offer_allowed) {
  std::vector<uint8_t> releases;
  int offer = term_exit_offer();
  too_small_keys({scan, n}, offer_allowed ? &offer : nullptr, releases);
  if (offer_allowed && offer != term_exit_offer()) term_set_exit_offer(offer);
  for (uint8_t b : releases) kbd_feed_scan_code(b);
}

void feed_scan(const std::vector<uint8_t>& scan, size_t from, size_t to) {
  if (to <= from) return;
  if (term_is_left()) {
    feed_hidden(scan.data() + from, to - from, false);  // stopped: only releases count
  } else if (term_grid_hidden()) {
    feed_hidden(scan.data() + from, to - from, true);
  } else {
    for (size_t i = from; i < to; ++i) kbd_feed_scan_code(scan[i]);
  }
}

// Hands decoded input to the driver and the mouse state, and turns job-control keys into
// their signals. The reader never waits for room: a key that finds the queue full is lost.
void deliver(const TermKeysOutput& out) {
  int offer_before = term_exit_offer();
  size_t done = 0;
  for (const TermJobEvent& j : out.jobs) {
    feed_scan(out.scan, done, j.at);
    done = j.at;
    term_send_job_signal(j.key == TERM_JOB_INTERRUPT ? SIGINT : j.key == TERM_JOB_SUSPEND ? SIGTSTP : SIGQUIT);
  }
  feed_scan(out.scan, done, out.scan.size());
  bool mouse_changed = false;
  if (!out.mouse.empty()) {
    int cols = 80, rows = 25;
    window_size(cols, rows);
    bool hidden = term_is_left() || term_grid_hidden();
    std::lock_guard<std::mutex> hold(mouse.lock);
    for (const TermMouseEvent& m : out.mouse) {
      if (hidden) {
        // Unseen, a button can only be let go.
        int buttons = mouse.now_buttons & m.buttons;
        mouse_changed |= buttons != mouse.now_buttons;
        mouse.now_buttons = buttons;
        mouse.latched = 0;
        continue;
      }
      int x = 0, y = 0;
      term_mouse_pixels(m.col, m.row, cols, rows, &x, &y);
      if (int pressed = m.buttons & ~mouse.now_buttons) {
        if (!mouse.latched) {
          mouse.latched_x = x;
          mouse.latched_y = y;
          mouse.latched_flushes = kbd_flush_count();
        }
        mouse.latched |= pressed;
      }
      mouse_changed |= m.buttons != mouse.now_buttons || x != mouse.now_x || y != mouse.now_y;
      mouse.now_buttons = m.buttons;
      mouse.now_x = x;
      mouse.now_y = y;
    }
    if (mouse_changed) mouse.changes.fetch_add(1);
  }
  if (!out.scan.empty() || mouse_changed || term_exit_offer() != offer_before) term_wake();
}

[[noreturn]] void end_of_input() {
  // Nobody can answer the installer any more: give the terminal back and stop at once.
  term_leave_all();
  _exit(1);
}

// The decoder reports presses and releases while the keyboard protocol is on (the text
// screen is shown), legacy keys otherwise.
void follow_keyboard_mode(TermKeysOutput& out) {
  TermKeys& decoder = *input.decoder;
  bool events = input.kitty_events && term_on_alternate();
  if (events != decoder.key_events) term_keys_set_key_events(decoder, events, out);
}

void* reader_main(void*) {
  TermKeys& decoder = *input.decoder;
  sigset_t block;
  sigemptyset(&block);
  for (int sig : {SIGWINCH, SIGCONT, SIGTSTP, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  char buf[4096];
  TermKeysOutput out;
  for (;;) {
    struct pollfd p[2] = {{term_in_fd(), POLLIN, 0}, {input.stop_pipe[0], POLLIN, 0}};
    int r = poll(p, 2, term_keys_wait_ms(decoder));
    if (r < 0) {
      if (errno == EINTR) continue;
      end_of_input();
    }
    if (p[1].revents) break;
    out.clear();
    follow_keyboard_mode(out);
    if (r == 0) {
      bool escape_waiting = term_keys_escape_pending(decoder);
      size_t settled_from = out.scan.size();
      term_keys_timeout(decoder, out);
      // A lone Escape from before the latest flush belongs to what the flush discarded.
      if (escape_waiting && kbd_flush_count() != input.flushes_at_escape)
        out.scan.resize(settled_from);
      deliver(out);
      continue;
    }
    if (p[0].revents & POLLNVAL) end_of_input();
    ssize_t n = read(term_in_fd(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) end_of_input();
    term_keys_feed(decoder, std::string_view(buf, static_cast<size_t>(n)), out);
    if (term_keys_escape_pending(decoder)) input.flushes_at_escape = kbd_flush_count();
    deliver(out);
  }
  return nullptr;
}

// Give-back step (async-signal-safe): the terminal's own modes again, unread input dropped.
// The text screen's modes go with the screen.
void leave_step() { tcsetattr(term_in_fd(), TCSAFLUSH, &input.saved_modes); }

// Taken again after a stop: what was typed meanwhile belonged to the shell.
void reenter_step() { tcsetattr(term_in_fd(), TCSAFLUSH, &input.raw_modes); }

// Drops everything the terminal still sends: the cursor report comes after all of it, and a
// long paste still streaming in is read to its end (or until it pauses).
void drain_input() {
  if (input.output_ok) {
    TermKeys d;
    term_keys_reset(d, false);
    d.cursor_query = true;
    write_text(CURSOR_QUERY);
    int64_t end = now_ms() + DRAIN_MAX_MS;
    auto full = [](const TermKeysOutput& o) { return o.scan.size() > 65536 || o.mouse.size() > 4096; };
    for (;;) {
      TermKeysOutput out;
      int left = static_cast<int>(end - now_ms());
      if (left <= 0) break;
      read_answers(d, out, left, [&](const TermKeysOutput& o) { return o.cursor_report || full(o); },
                   DRAIN_QUIET_MS);
      // Answered, paused or out of time: done; only a full batch goes round again.
      if (out.cursor_report || !full(out)) break;
    }
  }
  tcflush(term_in_fd(), TCIFLUSH);
}

// The parts one after the other, cut to what buf holds.
void join(char* buf, size_t cap, std::initializer_list<const char*> parts) {
  size_t n = 0;
  for (const char* p : parts)
    for (; *p && n + 1 < cap; ++p) buf[n++] = *p;
  buf[n] = '\0';
}
}  // namespace

int term_input_install() {
  if (input.installed) return 1;
  int in = term_in_fd();
  if (!isatty(in) || tcgetattr(in, &input.saved_modes) != 0) return 0;
  struct termios& raw = input.raw_modes;
  raw = input.saved_modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (pipe(input.stop_pipe) != 0) return 0;
  for (int fd : input.stop_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (tcsetattr(in, TCSANOW, &input.raw_modes) != 0) {
    close(input.stop_pipe[0]);
    close(input.stop_pipe[1]);
    return 0;
  }
  const TermCaps& caps = term_caps_current();
  // Queries and modes only go to a terminal that can show the grid at all.
  input.output_ok = isatty(term_out_fd()) && caps.addressable;
  input.kitty_events = mouse.on = false;
  term_install_signal_handlers();
  term_wake_fd();
  term_add_steps(leave_step, reenter_step);

  if (!input.decoder) input.decoder.emplace();
  TermKeys& decoder = *input.decoder;
  term_keys_reset(decoder, false);
  term_keys_load_strings(decoder, term_caps_key);
  TermKeysOutput early;  // keys typed while the terminal answers
  bool kitty = false;
  if (input.output_ok) {
    auto answered = [](const TermKeysOutput& o) { return o.device_attributes; };
    write_text(KITTY_QUERY);
    read_answers(decoder, early, ANSWER_WAIT_MS, answered);
    if (early.kitty_flags >= 0) {
      // Push the flags for a moment to learn which of them the terminal takes; they are
      // used only on the text screen.
      kitty = true;
      early.device_attributes = false;
      early.kitty_flags = -1;
      write_text(KITTY_PUSH);
      write_text(KITTY_QUERY);
      read_answers(decoder, early, ANSWER_WAIT_MS, answered);
      write_text(KITTY_POP);
      input.kitty_events = early.kitty_flags >= 0 && (early.kitty_flags & 2);
    }
    // Mouse reports where the description knows a mouse; bracketed paste where it names it,
    // or where its mouse is the xterm kind that goes with it.
    mouse.on = caps.mouse;
    std::string paste_on = caps.paste_on, paste_off = caps.paste_off;
    if (paste_on.empty() && caps.mouse) paste_on = PASTE_ON, paste_off = PASTE_OFF;
    join(input.modes_on, sizeof input.modes_on,
         {kitty ? KITTY_PUSH : "", paste_on.c_str(), mouse.on ? MOUSE_ON : ""});
    join(input.modes_off, sizeof input.modes_off,
         {"\x18", mouse.on ? MOUSE_OFF : "", paste_off.c_str(), kitty ? KITTY_POP : ""});
    if (input.modes_on[0]) term_set_alternate_modes(input.modes_on, input.modes_off);
  }
  {
    std::lock_guard<std::mutex> hold(mouse.lock);
    mouse.now_buttons = mouse.now_x = mouse.now_y = 0;
    mouse.latched = 0;
  }
  mouse.release_unseen = false;
  input.installed = true;
  early.jobs.clear();  // keys from before the program ran: only their characters count
  deliver(early);
  input.reader_running = pthread_create(&input.reader, nullptr, reader_main, nullptr) == 0;
  if (!input.reader_running) {
    term_input_uninstall();
    return 0;
  }
  return 1;
}

void term_input_uninstall() {
  int in = term_in_fd();
  if (!input.installed) {
    // Not installed: only what waits unread is dropped.
    if (isatty(in)) tcflush(in, TCIFLUSH);
    return;
  }
  if (input.reader_running) {
    char c = 1;
    ssize_t r = write(input.stop_pipe[1], &c, 1);
    (void)r;
    pthread_join(input.reader, nullptr);
    input.reader_running = false;
  }
  close(input.stop_pipe[0]);
  close(input.stop_pipe[1]);
  input.stop_pipe[0] = input.stop_pipe[1] = -1;
  term_remove_steps(leave_step);
  term_set_alternate_modes(nullptr, nullptr);
  drain_input();
  tcsetattr(in, TCSAFLUSH, &input.saved_modes);
  input.installed = false;
  input.kitty_events = mouse.on = false;
}

namespace {
// Escape twice while the terminal was too small: a request to leave, reported once.
bool take_leave_request() {
  if (term_exit_offer() != 2) return false;
  term_set_exit_offer(0);
  return true;
}
}  // namespace

int term_input_wait_or_leave() {
  if (term_take_continued()) term_reenter_all();
  if (take_leave_request()) return PLATFORM_WAIT_LEAVE;
  term_drain_wake();
  // A press the last poll reported was let go before it: the release is due at once.
  if (kbd_peek() || mouse.changes.load() != mouse.seen || mouse.release_unseen)
    return PLATFORM_WAIT_INPUT;
  struct pollfd p = {term_wake_fd(), POLLIN, 0};
  // Without the reader nothing would wake the wait; look again now and then instead.
  poll(&p, 1, input.installed ? -1 : 100);
  return take_leave_request() ? PLATFORM_WAIT_LEAVE : PLATFORM_WAIT_INPUT;
}

int term_input_read_key() {
  if (input.installed) {
    // A request to leave gives no key.
    while (!kbd_peek())
      if (term_input_wait_or_leave() == PLATFORM_WAIT_LEAVE) return 0;
    return kbd_get();
  }
  int in = term_in_fd();
  char buf[64];
  if (!isatty(in)) {
    ssize_t n = read(in, buf, 1);
    return n == 1 ? static_cast<unsigned char>(buf[0]) : 0;
  }
  struct termios before, raw;
  if (tcgetattr(in, &before) != 0) return 0;
  raw = before;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  // The terminal keeps its signals here: Ctrl+C and Ctrl+Z work as they always do.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(in, TCSANOW, &raw);
  TermKeys d;
  term_keys_reset(d, false);
  // The keyboard model, idle once the driver is gone, applies its own rules to the decoded
  // bytes: the first key it would queue is the key.
  kbd_reset();
  int key = 0;
  while (key == 0) {
    TermKeysOutput out;
    struct pollfd p = {in, POLLIN, 0};
    int r = poll(&p, 1, term_keys_wait_ms(d));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) {
      term_keys_timeout(d, out);
    } else {
      ssize_t n = read(in, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // end of input: there is no key to wait for
      term_keys_feed(d, std::string_view(buf, static_cast<size_t>(n)), out);
    }
    for (uint8_t b : out.scan)
      if (key == 0 && kbd_feed_scan_code(b) != 0) key = kbd_get();
  }
  kbd_reset();
  tcsetattr(in, TCSAFLUSH, &before);
  return key;
}

int term_mouse_button_count() { return input.installed && mouse.on ? 2 : 0; }

int term_mouse_poll(int* x, int* y) {
  mouse.seen = mouse.changes.load();
  std::lock_guard<std::mutex> hold(mouse.lock);
  int buttons = mouse.now_buttons, px = mouse.now_x, py = mouse.now_y;
  // Pressed and let go since the last poll: this poll sees the press where it was made, the
  // next one the release.
  int unseen = mouse.latched_flushes == kbd_flush_count() ? mouse.latched & ~mouse.now_buttons : 0;
  mouse.release_unseen = unseen != 0;
  if (unseen) {
    buttons |= unseen;
    px = mouse.latched_x;
    py = mouse.latched_y;
  }
  mouse.latched = 0;
  if (x) *x = px;
  if (y) *y = py;
  return buttons;
}

void term_mouse_move(int x, int y) {
  // A terminal's pointer cannot be moved; the position stands until the next report.
  std::lock_guard<std::mutex> hold(mouse.lock);
  mouse.now_x = x;
  mouse.now_y = y;
}

bool term_input_key_events() { return input.installed && input.kitty_events && term_on_alternate(); }
