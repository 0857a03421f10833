// The headless input binding: scan-code bytes and mouse states come from a script that tests
// write, one step delivered at each wait of the program.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "platform/binding.h"
#include "support/headless_internal.h"
#include "support/headless.h"

namespace {
struct Step {
  bool mouse = false;
  bool leave = false;  // the wait reports a request to leave
  std::vector<uint8_t> bytes;  // keyboard step
  int buttons = 0, x = 0, y = 0;  // mouse step
};

std::vector<Step> script;
size_t next_step = 0;
int wait_number = 0;
void (*wait_hook)(int) = nullptr;
int button_count = 2;
int mouse_buttons_now = 0, mouse_x = 0, mouse_y = 0;
int key_for_read = KEY_ENTER;
bool input_available = true;
bool input_installed = false;

// Ends through write and _exit, so no exit handlers run and no stdio buffers are flushed; in a
// forked child the message lands in the captured standard error.
[[noreturn]] void script_failure(const std::string& message) {
  std::string text = "headless input: " + message + "\n";
  ssize_t r = write(STDERR_FILENO, text.data(), text.size());
  (void)r;
  _exit(99);
}

// The separate navigation keys, which a PC keyboard sends with the E0 prefix.
bool is_grey_navigation(uint8_t scan) {
  switch (scan) {
    case 0x47: case 0x48: case 0x49: case 0x4B: case 0x4D:
    case 0x4F: case 0x50: case 0x51: case 0x52: case 0x53:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::vector<uint8_t> headless_key_bytes(int key) {
  if (key <= 0 || key > 0xFFFF) return {};
  if (key < 0x100) {
    // Zero in the table means no key gives the character; the caller gets an empty vector.
    if (key > 0x7F || char_to_scan[key] == 0) return {};
    uint8_t scan = char_to_scan[key];
    // Shift is needed when the key's plain character differs from the wanted one. If 'A' sits on
    // scan code 0x1E, the bytes are 2A 1E 9E AA.
    bool shift = unshifted_chars[scan] != key;
    std::vector<uint8_t> b;
    if (shift) b.push_back(0x2A);
    b.push_back(scan);
    b.push_back(static_cast<uint8_t>(scan | 0x80));
    if (shift) b.push_back(0xAA);
    return b;
  }
  int number = key >> 8;
  // Pause and Ctrl+Break are matched before the mask below, which would turn 0xC5 into an ordinary
  // prefixed 0x45.
  if (number == 0xC5) return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};  // Pause
  if (number == 0xC6) return {0xE0, 0x46, 0xE0, 0xC6};              // Ctrl+Break
  uint8_t scan = static_cast<uint8_t>(number & 0x7F);
  // 0x4800 gives E0 48 E0 C8, while 0x3B00 gives just 3B BB.
  if (number & 0x80 || is_grey_navigation(scan))
    return {0xE0, scan, 0xE0, static_cast<uint8_t>(scan | 0x80)};
  return {scan, static_cast<uint8_t>(scan | 0x80)};
}

void headless_reset() {
  // Replaces whatever was bound and below clears the hook and script, so a custom binding, a hook
  // and the steps must be set after this call, as run_install does.
  platform_bind(headless_binding());
  if (kbd_is_installed()) kbd_uninstall();
  kbd_reset();
  script.clear();
  next_step = 0;
  wait_number = 0;
  wait_hook = nullptr;
  button_count = 2;
  mouse_buttons_now = mouse_x = mouse_y = 0;
  key_for_read = KEY_ENTER;
  input_available = true;
  input_installed = false;
  headless_display_reset();
}

void headless_script_scan(std::vector<uint8_t> bytes) {
  Step s;
  s.bytes = std::move(bytes);
  script.push_back(std::move(s));
}

void headless_script_key(int key) {
  std::vector<uint8_t> bytes = headless_key_bytes(key);
  if (bytes.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, "no key of the US layout gives 0x%X", static_cast<unsigned>(key));
    script_failure(text);
  }
  headless_script_scan(std::move(bytes));
}

void headless_script_text(const char* text) {
  for (const char* p = text; *p; ++p) headless_script_key(static_cast<unsigned char>(*p));
}

void headless_script_mouse(int buttons, int col, int row) {
  Step s;
  s.mouse = true;
  s.buttons = buttons;
  // Mouse positions are kept in units of 8 per cell: column 10, row 5 becomes 80, 40.
  s.x = col * 8;
  s.y = row * 8;
  script.push_back(std::move(s));
}

void headless_script_leave() {
  Step s;
  s.leave = true;
  script.push_back(std::move(s));
}

// next_step never passes the script's size, so the subtraction cannot wrap.
int headless_steps_left() { return static_cast<int>(script.size() - next_step); }
void headless_set_mouse_buttons(int count) { button_count = count; }
void headless_set_key_for_read(int key) { key_for_read = key; }
void headless_set_wait_hook(void (*hook)(int)) { wait_hook = hook; }
void headless_set_input_available(bool available) { input_available = available; }
bool headless_input_installed() { return input_installed; }
int headless_wait_count() { return wait_number; }

int headless_input_install() {
  if (!input_available) return 0;
  input_installed = true;
  return 1;
}

// Nothing waits outside the script, so there is nothing unread to discard.
void headless_input_uninstall() { input_installed = false; }

int headless_input_wait_or_leave() {
  ++wait_number;
  // Runs before the check for a used-up script, so steps the hook appends can still serve this
  // very wait.
  if (wait_hook) wait_hook(wait_number);
  if (next_step >= script.size())
    script_failure("the script is used up and the program waits again (wait " +
                   std::to_string(wait_number) + ")");
  // The reference holds only while script does not grow, which is why the hook has to run earlier.
  const Step& s = script[next_step++];
  if (s.leave) return PLATFORM_WAIT_LEAVE;
  if (s.mouse) {
    // The state lasts until another mouse step or a reset, so a click takes two steps, the second
    // with no buttons.
    mouse_buttons_now = s.buttons;
    mouse_x = s.x;
    mouse_y = s.y;
    return PLATFORM_WAIT_INPUT;
  }
  // Make and break codes of a key go to the keyboard driver within the same wait.
  for (uint8_t b : s.bytes) kbd_feed_scan_code(b);
  return PLATFORM_WAIT_INPUT;
}

int headless_input_read_key() { return key_for_read; }

int headless_mouse_button_count() { return button_count; }

int headless_mouse_poll(int* x, int* y) {
  if (x) *x = mouse_x;
  if (y) *y = mouse_y;
  return mouse_buttons_now;
}

// Changes the position only; held buttons stay, and the next mouse step overwrites both.
void headless_mouse_move(int x, int y) {
  mouse_x = x;
  mouse_y = y;
}
