// The console keyboard and mouse: a reader thread plays the keyboard interrupt's part. It
// blocks on the console input handle, turns key records into set-1 bytes for the keyboard
// driver and mouse records into the polled mouse state, and wakes the idle wait.
#include <vector>

#include "platform/binding.h"
#include "platform/hosted/too_small.h"
#include "platform/keyboard.h"
#include "platform/win32/console.h"
#include "platform/win32/keys.h"
#include "platform/win32/state.h"
#include "platform/win32/win32.h"

namespace {
// This file's parts of the state record.
constexpr auto& input = binding_state.input;
// Mouse states from the reader, each seen by one poll (see ConMouseQueue), behind the lock.
constexpr auto& mouse = binding_state.mouse;

// Line editing, echo, Ctrl+C processing and quick-edit selection off; window and mouse
// records on.
constexpr DWORD RAW_MODE = ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_EXTENDED_FLAGS;

void give_back() { SetConsoleMode(input.in, input.saved_mode); }

// The reader never waits for room: with the queue full the keyboard model drops the key, as
// the controller's buffer would, and nothing is held back to act after a flush.
void feed(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) kbd_feed_scan_code(b);
}

void mouse_record(const MOUSE_EVENT_RECORD& m, bool hidden) {
  int ox, oy;
  con_grid_origin(&ox, &oy);
  ConMouse s = con_mouse_state(m.dwButtonState, m.dwMousePosition.X, m.dwMousePosition.Y, ox, oy);
  AcquireSRWLockExclusive(&mouse.lock);
  con_mouse_push(mouse.queue, s, hidden);
  ReleaseSRWLockExclusive(&mouse.lock);
}

ConKeyEvent key_event(const KEY_EVENT_RECORD& k) {
  ConKeyEvent e;
  e.down = k.bKeyDown != 0;
  e.repeat = k.wRepeatCount;
  e.vk = k.wVirtualKeyCode;
  e.scan = k.wVirtualScanCode;
  e.ch = static_cast<uint16_t>(k.uChar.UnicodeChar);
  e.state = k.dwControlKeyState;
  return e;
}

DWORD WINAPI reader_main(void*) {
  HANDLE waits[2] = {input.stop, input.in};
  INPUT_RECORD records[64];
  std::vector<uint8_t> bytes, released;
  bool was_hidden = false;
  for (;;) {
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) return 0;
    DWORD n = 0;
    if (!GetNumberOfConsoleInputEvents(input.in, &n) || n == 0) {
      // Signalled without records (a focus or menu event already consumed): read what is there.
      if (!ReadConsoleInputW(input.in, records, 1, &n)) return 0;
    } else if (!ReadConsoleInputW(input.in, records, n < 64 ? n : 64, &n)) {
      return 0;
    }
    bool delivered = false;
    // While the window is too small for the grid, the keys nobody sees do not act. The window
    // is asked once a batch: it answers for now, not for when each record was made.
    bool hidden = con_grid_hidden();
    if (hidden != was_hidden) delivered = true;  // the next frame shows or leaves the request
    was_hidden = hidden;
    for (DWORD i = 0; i < n; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == KEY_EVENT) {
        bytes.clear();
        if (con_key_translate(input.keys, key_event(r.Event.KeyEvent), bytes) == CON_KEY_INTERRUPT)
          con_interrupted();
        if (hidden) {
          int offer = con_exit_offer();
          released.clear();
          too_small_keys(bytes, &offer, released);
          if (offer != con_exit_offer()) {
            con_set_exit_offer(offer);
            delivered = true;
          }
          bytes.swap(released);
        }
        feed(bytes);
        delivered = delivered || !bytes.empty();
      } else if (r.EventType == MOUSE_EVENT) {
        mouse_record(r.Event.MouseEvent, hidden);
        delivered = true;
      } else if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        // The wait ends, and the present before the next one fits the buffer to the new size.
        delivered = true;
      }
    }
    if (delivered) SetEvent(con_wake_event());
  }
}

bool mouse_pending() {
  AcquireSRWLockShared(&mouse.lock);
  bool pending = mouse.queue.count > 0;
  ReleaseSRWLockShared(&mouse.lock);
  return pending;
}
}  // namespace

int win_input_install() {
  if (input.installed) return 1;
  input.in = con_input_handle();
  if (!input.in || !GetConsoleMode(input.in, &input.saved_mode)) return 0;
  input.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!input.stop || !con_wake_event()) return 0;
  if (!SetConsoleMode(input.in, RAW_MODE)) {
    CloseHandle(input.stop);
    return 0;
  }
  con_add_step(give_back);
  input.keys = ConKeys{};
  AcquireSRWLockExclusive(&mouse.lock);
  mouse.queue = ConMouseQueue{};
  ReleaseSRWLockExclusive(&mouse.lock);
  input.installed = true;
  input.reader = CreateThread(nullptr, 0, reader_main, nullptr, 0, nullptr);
  if (!input.reader) {
    win_input_uninstall();
    return 0;
  }
  return 1;
}

void win_input_uninstall() {
  if (!input.installed) {
    // Not installed: only what waits unread is dropped.
    if (HANDLE h = con_input_handle()) FlushConsoleInputBuffer(h);
    return;
  }
  if (input.reader) {
    SetEvent(input.stop);
    WaitForSingleObject(input.reader, INFINITE);
    CloseHandle(input.reader);
    input.reader = nullptr;
  }
  CloseHandle(input.stop);
  input.stop = nullptr;
  con_remove_step(give_back);
  FlushConsoleInputBuffer(input.in);
  give_back();
  input.installed = false;
}

// While the request for a larger window is shown, the size is looked at again at least this
// often (by the frame before each wait): not every console sends a record when it changes.
constexpr DWORD HIDDEN_RECHECK_MS = 250;

namespace {
// Escape twice while the window was too small: a request to leave, reported once.
bool take_leave_request() {
  if (con_exit_offer() != 2) return false;
  con_set_exit_offer(0);
  return true;
}
}  // namespace

int win_input_wait_or_leave() {
  if (take_leave_request()) return PLATFORM_WAIT_LEAVE;
  if (kbd_peek() || mouse_pending()) return PLATFORM_WAIT_INPUT;
  if (input.installed) {
    WaitForSingleObject(con_wake_event(), con_grid_hidden() ? HIDDEN_RECHECK_MS : INFINITE);
    return take_leave_request() ? PLATFORM_WAIT_LEAVE : PLATFORM_WAIT_INPUT;
  }
  // Without the reader the console input handle itself says when a record is waiting.
  if (HANDLE h = con_input_handle()) WaitForSingleObject(h, INFINITE);
  return PLATFORM_WAIT_INPUT;
}

int win_input_read_key() {
  if (input.installed) {
    // A request to leave gives no key.
    while (!kbd_peek())
      if (win_input_wait_or_leave() == PLATFORM_WAIT_LEAVE) return 0;
    return kbd_get();
  }
  HANDLE h = con_input_handle();
  DWORD mode = 0;
  if (!h || !GetConsoleMode(h, &mode)) {
    // Not a console: one byte of standard input is the key.
    char c;
    DWORD got = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1
               ? static_cast<unsigned char>(c)
               : 0;
  }
  SetConsoleMode(h, ENABLE_EXTENDED_FLAGS | (mode & ENABLE_QUICK_EDIT_MODE));
  // The keyboard model, idle once the driver is gone, applies its own rules to the translated
  // bytes: the first key it would queue is the key.
  ConKeys k;
  std::vector<uint8_t> bytes;
  int key = 0;
  kbd_reset();
  while (key == 0) {
    INPUT_RECORD r;
    DWORD n = 0;
    if (!ReadConsoleInputW(h, &r, 1, &n)) break;
    if (n != 1 || r.EventType != KEY_EVENT) continue;
    bytes.clear();
    if (con_key_translate(k, key_event(r.Event.KeyEvent), bytes) == CON_KEY_INTERRUPT) {
      SetConsoleMode(h, mode);
      con_interrupted();
    }
    for (uint8_t b : bytes)
      if (key == 0 && kbd_feed_scan_code(b) != 0) key = kbd_get();
  }
  kbd_reset();
  FlushConsoleInputBuffer(h);
  SetConsoleMode(h, mode);
  return key;
}

int win_mouse_button_count() {
  if (!input.installed) return 0;
  DWORD n = 0;
  if (!GetNumberOfConsoleMouseButtons(&n) || n < 2) return 0;
  return static_cast<int>(n > 3 ? 3 : n);
}

int win_mouse_poll(int* x, int* y) {
  AcquireSRWLockExclusive(&mouse.lock);
  ConMouse now = con_mouse_take(mouse.queue);
  ReleaseSRWLockExclusive(&mouse.lock);
  if (x) *x = now.x;
  if (y) *y = now.y;
  return now.buttons;
}

void win_input_flush() {
  // A dialog starting flushes the keys: mouse states it has not polled are old as well.
  AcquireSRWLockExclusive(&mouse.lock);
  con_mouse_settle(mouse.queue);
  ReleaseSRWLockExclusive(&mouse.lock);
}

void win_mouse_move(int x, int y) {
  // The console draws its own pointer, which a program cannot move; the position stands until
  // the next record.
  AcquireSRWLockExclusive(&mouse.lock);
  mouse.queue.now.x = x;
  mouse.queue.now.y = y;
  ReleaseSRWLockExclusive(&mouse.lock);
}
