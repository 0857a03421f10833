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
#include <mutex>

#include "input/keyboard.h"
#include "platform/posix/terminal_binding.h"
#include "platform/posix/term_keys.h"
#include "platform/posix/terminal.h"

namespace {
// Written while installed, in this order, and taken back in the reverse order.
constexpr char KITTY_QUERY[] = "\x1b[?u\x1b[c";  // flags query, then primary device attributes
constexpr char KITTY_PUSH[] = "\x1b[>11u";       // TERM_KITTY_FLAGS
constexpr char KITTY_POP[] = "\x1b[<u";
// CAN first: a frame cut off by a signal may have left an escape sequence open.
constexpr char KITTY_POP_ALTERNATE[] = "\x18\x1b[<u";
constexpr char MODES_ON[] = "\x1b[?2004h\x1b[?1002h\x1b[?1006h";  // paste, button-event mouse, SGR
constexpr char MODES_OFF[] = "\x1b[?1006l\x1b[?1002l\x1b[?2004l";
constexpr char CURSOR_QUERY[] = "\x1b[6n";
static_assert(TERM_KITTY_FLAGS == 11, "KITTY_PUSH spells the flags out");

constexpr int ANSWER_WAIT_MS = 200;  // longest wait for the terminal's answers
constexpr int ESCAPE_WAIT_MS = 60;   // a lone Escape is a key once nothing follows this long
constexpr int DRAIN_WAIT_MS = 300;   // longest wait for the cursor report when giving back

bool installed = false;
bool output_ok = false;    // standard output is the terminal: modes and queries may be sent
bool kitty = false;        // the keyboard protocol was pushed
bool main_pushed = false;  // ... on the main screen
struct termios saved_modes;
struct termios raw_modes;
TermKeys decoder;
pthread_t reader;
bool reader_running = false;
int stop_pipe[2] = {-1, -1};
std::atomic<bool> stopping{false};

// Mouse states from the reader, each seen by one poll, so that a click between two polls is
// not lost; motion with unchanged buttons replaces the previous entry.
struct MouseState {
  int buttons, x, y;
};
constexpr int MOUSE_RING = 64;
std::mutex mouse_lock;
MouseState mouse_ring[MOUSE_RING];
int mouse_first = 0, mouse_count = 0;
MouseState mouse_now = {0, 0, 0};

void write_text(const char* s, size_t n) {
  if (output_ok) term_write(s, n);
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

// Reads what the terminal sends until done() says so or ms have passed; keys typed meanwhile
// stay in out.
template <typename Done>
void read_answers(TermKeys& d, TermKeysOutput& out, int ms, Done done) {
  int64_t end = now_ms() + ms;
  char buf[256];
  while (!done(out)) {
    int left = static_cast<int>(end - now_ms());
    if (left <= 0) return;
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

bool queue_full() { return kbd_queue_full(); }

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

// Hands decoded input to the driver and the mouse state. Before a press the reader waits
// while the driver's queue is full, so that pasted text is not lost.
void deliver(const TermKeysOutput& out) {
  int prefix = 0;
  for (uint8_t b : out.scan) {
    bool press = b < 0x80;
    if (b == 0xE0 || b == 0xE1) {
      prefix = b == 0xE0 ? 1 : 2;
      press = false;
    } else if (prefix > 0) {
      --prefix;
    }
    if (press) {
      while (queue_full() && !stopping.load()) {
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    kbd_feed_scan_code(b);
  }
  if (!out.mouse.empty()) {
    int cols = 80, rows = 25;
    window_size(cols, rows);
    std::lock_guard<std::mutex> hold(mouse_lock);
    for (const TermMouseEvent& m : out.mouse) {
      MouseState s{m.buttons, 0, 0};
      term_mouse_pixels(m.col, m.row, cols, rows, &s.x, &s.y);
      int last = (mouse_first + mouse_count - 1) % MOUSE_RING;
      if (mouse_count > 0 && (mouse_ring[last].buttons == s.buttons || mouse_count == MOUSE_RING))
        mouse_ring[last] = s;
      else
        mouse_ring[(mouse_first + mouse_count++) % MOUSE_RING] = s;
    }
  }
  if (!out.scan.empty() || !out.mouse.empty()) term_wake();
}

bool mouse_pending() {
  std::lock_guard<std::mutex> hold(mouse_lock);
  return mouse_count > 0;
}

[[noreturn]] void end_of_input() {
  // Nobody can answer the installer any more: give the terminal back and stop at once.
  term_leave_all();
  _exit(1);
}

void* reader_main(void*) {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : {SIGWINCH, SIGCONT, SIGTSTP, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  char buf[512];
  TermKeysOutput out;
  for (;;) {
    struct pollfd p[2] = {{term_in_fd(), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    int r = poll(p, 2, term_keys_waiting(decoder) ? ESCAPE_WAIT_MS : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      end_of_input();
    }
    if (p[1].revents) break;
    out.clear();
    if (r == 0) {
      term_keys_timeout(decoder, out);
      deliver(out);
      continue;
    }
    if (p[0].revents & POLLNVAL) end_of_input();
    ssize_t n = read(term_in_fd(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) end_of_input();
    term_keys_feed(decoder, std::string_view(buf, static_cast<size_t>(n)), out);
    deliver(out);
  }
  return nullptr;
}

void modes_on() {
  if (main_pushed) write_text(KITTY_PUSH);
  write_text(MODES_ON);
}

// Give-back step (async-signal-safe): modes off, keyboard protocol popped, modes restored.
void leave_step() {
  write_text(MODES_OFF);
  if (main_pushed) write_text(KITTY_POP);
  tcsetattr(term_in_fd(), TCSAFLUSH, &saved_modes);
}

void reenter_step() {
  tcsetattr(term_in_fd(), TCSANOW, &raw_modes);
  modes_on();
}

// Drops everything the terminal still sends: the cursor report comes after all of it.
void drain_input() {
  if (output_ok) {
    TermKeys d;
    term_keys_reset(d, false);
    d.cursor_query = true;
    TermKeysOutput out;
    write_text(CURSOR_QUERY);
    read_answers(d, out, DRAIN_WAIT_MS, [](const TermKeysOutput& o) { return o.cursor_report; });
  }
  tcflush(term_in_fd(), TCIFLUSH);
}
}  // namespace

int term_input_install() {
  if (installed) return 1;
  int in = term_in_fd();
  if (!isatty(in) || tcgetattr(in, &saved_modes) != 0) return 0;
  raw_modes = saved_modes;
  raw_modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;
  if (pipe(stop_pipe) != 0) return 0;
  for (int fd : stop_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (tcsetattr(in, TCSANOW, &raw_modes) != 0) {
    close(stop_pipe[0]);
    close(stop_pipe[1]);
    return 0;
  }
  output_ok = isatty(term_out_fd());
  kitty = main_pushed = false;
  term_install_signal_handlers();
  term_wake_fd();
  term_add_steps(leave_step, reenter_step);

  term_keys_reset(decoder, false);
  TermKeysOutput early;  // keys typed while the terminal answers
  if (output_ok) {
    auto answered = [](const TermKeysOutput& o) { return o.device_attributes; };
    write_text(KITTY_QUERY);
    read_answers(decoder, early, ANSWER_WAIT_MS, answered);
    if (early.kitty_flags >= 0) {
      // Push the flags, then ask again which of them the terminal took.
      if (!term_on_alternate()) main_pushed = true;
      write_text(KITTY_PUSH);
      kitty = true;
      early.device_attributes = false;
      early.kitty_flags = -1;
      write_text(KITTY_QUERY);
      read_answers(decoder, early, ANSWER_WAIT_MS, answered);
      decoder.key_events = early.kitty_flags >= 0 && (early.kitty_flags & 2);
      term_set_alternate_modes(KITTY_PUSH, KITTY_POP_ALTERNATE);
    }
    write_text(MODES_ON);
  }
  {
    std::lock_guard<std::mutex> hold(mouse_lock);
    mouse_first = mouse_count = 0;
    mouse_now = {0, 0, 0};
  }
  stopping.store(false);
  deliver(early);
  installed = true;
  reader_running = pthread_create(&reader, nullptr, reader_main, nullptr) == 0;
  if (!reader_running) {
    term_input_uninstall();
    return 0;
  }
  return 1;
}

void term_input_uninstall() {
  int in = term_in_fd();
  if (!installed) {
    // Not installed: only what waits unread is dropped.
    if (isatty(in)) tcflush(in, TCIFLUSH);
    return;
  }
  if (reader_running) {
    stopping.store(true);
    char c = 1;
    ssize_t r = write(stop_pipe[1], &c, 1);
    (void)r;
    pthread_join(reader, nullptr);
    reader_running = false;
  }
  close(stop_pipe[0]);
  close(stop_pipe[1]);
  stop_pipe[0] = stop_pipe[1] = -1;
  term_remove_steps(leave_step);
  write_text(MODES_OFF);
  if (kitty) {
    term_set_alternate_modes(nullptr, nullptr);
    if (main_pushed) write_text(KITTY_POP);
  }
  drain_input();
  tcsetattr(in, TCSAFLUSH, &saved_modes);
  installed = false;
  kitty = main_pushed = false;
}

void term_input_wait() {
  if (term_take_continued()) term_reenter_all();
  term_drain_wake();
  if (kbd_peek() || mouse_pending()) return;
  struct pollfd p = {term_wake_fd(), POLLIN, 0};
  // Without the reader nothing would wake the wait; look again now and then instead.
  poll(&p, 1, installed ? -1 : 100);
}

int term_input_read_key() {
  if (installed) {
    while (!kbd_peek()) term_input_wait();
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
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(in, TCSANOW, &raw);
  TermKeys d;
  term_keys_reset(d, false);
  // The driver's own rule, applied to the decoded bytes: the first key that would be queued.
  int key = 0;
  bool shift = false;
  int prefix = 0;
  while (key == 0) {
    TermKeysOutput out;
    struct pollfd p = {in, POLLIN, 0};
    int r = poll(&p, 1, term_keys_waiting(d) ? ESCAPE_WAIT_MS : -1);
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
    for (uint8_t b : out.scan) {
      if (b == 0xE0 || b == 0xE1) {
        prefix = b == 0xE0 ? 1 : 2;
        continue;
      }
      bool prefixed = prefix > 0;
      if (prefix > 0) --prefix;
      int scan = b & 0x7F;
      if ((scan == 0x2A || scan == 0x36) && !prefixed) shift = !(b & 0x80);
      if (b & 0x80 || key) continue;
      uint8_t entry = (shift ? shifted_chars : unshifted_chars)[scan];
      if (entry) key = entry < 0x80 ? entry : scan << 8;
    }
  }
  tcsetattr(in, TCSAFLUSH, &before);
  return key;
}

int term_mouse_button_count() { return installed && output_ok ? 2 : 0; }

int term_mouse_poll(int* x, int* y) {
  std::lock_guard<std::mutex> hold(mouse_lock);
  if (mouse_count > 0) {
    mouse_now = mouse_ring[mouse_first];
    mouse_first = (mouse_first + 1) % MOUSE_RING;
    --mouse_count;
  }
  if (x) *x = mouse_now.x;
  if (y) *y = mouse_now.y;
  return mouse_now.buttons;
}

void term_mouse_move(int x, int y) {
  // A terminal's pointer cannot be moved; the position stands until the next report.
  std::lock_guard<std::mutex> hold(mouse_lock);
  mouse_now.x = x;
  mouse_now.y = y;
}

bool term_input_key_events() { return installed && decoder.key_events; }
