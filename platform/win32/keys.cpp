/*
 * Translates console key records into keyboard bytes, keeps the ring of mouse states, and works
 * out where the grid and the too-small request stand in a window. The functions hold no state and
 * take no lock: the caller passes in the Shift record and the mouse queue, and input.cpp holds its
 * mouse lock around each queue call. A key is first given a scan code, then Shift is reconciled,
 * then its presses are written. A mouse record becomes a grid state that is pushed by the reader
 * and taken by polls, or settled when input is flushed.
 */
#include "platform/win32/keys.h"

#include "platform/hosted/too_small.h"
#include "platform/keyboard.h"

namespace {

constexpr uint8_t LEFT_SHIFT = 0x2A;
constexpr uint8_t RIGHT_SHIFT = 0x36;
constexpr uint8_t RELEASE = 0x80;
constexpr uint16_t VK_CANCEL_KEY = 0x03;  // Ctrl+Break
constexpr uint16_t VK_PAUSE_KEY = 0x13;
constexpr uint16_t VK_NUMLOCK_KEY = 0x90;

struct Placed {
  uint8_t scan;
  bool e0;
};

// Keys the console may report without a scan code: their set-1 code by virtual key.
bool place_by_virtual_key(uint16_t vk, Placed& p) {
  switch (vk) {
    case 0x08: p = {0x0E, false}; return true;  // Backspace
    case 0x09: p = {0x0F, false}; return true;  // Tab
    case 0x0D: p = {0x1C, false}; return true;  // Enter
    // This code does not tell the two Shift keys apart, so it counts as the left one.
    case 0x10: p = {LEFT_SHIFT, false}; return true;
    case 0x11: p = {0x1D, false}; return true;  // Ctrl
    case 0x12: p = {0x38, false}; return true;  // Alt
    case 0x1B: p = {0x01, false}; return true;  // Escape
    case 0x20: p = {0x39, false}; return true;  // Space
    case 0x21: p = {0x49, true}; return true;   // Page Up
    case 0x22: p = {0x51, true}; return true;   // Page Down
    case 0x23: p = {0x4F, true}; return true;   // End
    case 0x24: p = {0x47, true}; return true;   // Home
    case 0x25: p = {0x4B, true}; return true;   // Left
    case 0x26: p = {0x48, true}; return true;   // Up
    case 0x27: p = {0x4D, true}; return true;   // Right
    case 0x28: p = {0x50, true}; return true;   // Down
    case 0x2D: p = {0x52, true}; return true;   // Insert
    case 0x2E: p = {0x53, true}; return true;   // Delete
    case 0x7A: p = {0x57, false}; return true;  // F11
    case 0x7B: p = {0x58, false}; return true;  // F12
    default:
      // F1 to F10 have consecutive codes, 3B to 44; F11 and F12 lie apart and need their own
      // cases.
      if (vk >= 0x70 && vk <= 0x79) {  // F1 to F10
        p = {static_cast<uint8_t>(0x3B + vk - 0x70), false};
        return true;
      }
      return false;
  }
}

// The release bit goes on the code, not on the prefix: letting go of Up gives E0 C8.
void put(std::vector<uint8_t>& out, const Placed& p, bool release) {
  if (p.e0) out.push_back(0xE0);
  out.push_back(static_cast<uint8_t>(p.scan | (release ? RELEASE : 0)));
}

}  // namespace

ConKeyAction con_key_translate(ConKeys& keys, const ConKeyEvent& e, std::vector<uint8_t>& out) {
  const bool ctrl = e.state & (CON_LEFT_CTRL | CON_RIGHT_CTRL);
  const bool alt = e.state & (CON_LEFT_ALT | CON_RIGHT_ALT);
  // Ctrl with Alt is how AltGr arrives, so that combination stays an ordinary key. The return
  // comes before keys or out is touched.
  if (e.down && (e.vk == VK_CANCEL_KEY || (ctrl && !alt && e.vk == 'C'))) return CON_KEY_INTERRUPT;

  if (e.vk == VK_PAUSE_KEY && !ctrl) {
    // Pause sends its whole sequence on the press and nothing on the release.
    if (e.down) out.insert(out.end(), {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
    return CON_KEY_FEED;
  }

  Placed p{0, false};
  bool by_char = false;  // placed by its character: Shift follows the character, not the record
  bool shifted_char = false;
  // Tested before the scan code, so that an enhanced flag on the record cannot put E0 before 45.
  if (e.vk == VK_NUMLOCK_KEY) {
    p = {0x45, false};
  } else if (e.scan > 0 && e.scan < 0x80) {
    p = {static_cast<uint8_t>(e.scan), (e.state & CON_ENHANCED) != 0};
  } else if (!place_by_virtual_key(e.vk, p)) {
    // The range check must precede the table lookup; a character without a key yields no bytes.
    if (e.ch == 0 || e.ch >= 0x80 || char_to_scan[e.ch] == 0) return CON_KEY_FEED;
    p = {char_to_scan[e.ch], false};
    by_char = true;
    // For 'A' the key's unshifted character is 'a', so Shift is wanted.
    shifted_char = unshifted_chars[p.scan] != e.ch;
  }

  // The Shift keys themselves: the model's view follows them (E0 2A is not a Shift key).
  if (!p.e0 && (p.scan == LEFT_SHIFT || p.scan == RIGHT_SHIFT)) {
    bool& held = p.scan == LEFT_SHIFT ? keys.left_shift : keys.right_shift;
    held = e.down;
    put(out, p, !e.down);
    return CON_KEY_FEED;
  }

  if (!e.down) {
    put(out, p, true);
    return CON_KEY_FEED;
  }

  const bool want_shift = by_char ? shifted_char : (e.state & CON_SHIFT) != 0;
  const bool held = keys.left_shift || keys.right_shift;
  bool added_shift = false;
  // The added Shift is let go again after the key, so keys is left unchanged: a lone 'A' gives 2A
  // 1E AA.
  if (want_shift && !held) {
    out.push_back(LEFT_SHIFT);
    added_shift = true;
  } else if (!want_shift && held) {
    // A Shift release the console never reported (the window lost the focus meanwhile).
    if (keys.left_shift) out.push_back(LEFT_SHIFT | RELEASE);
    if (keys.right_shift) out.push_back(RIGHT_SHIFT | RELEASE);
    keys.left_shift = keys.right_shift = false;
  }
  // A repeat count of 0 still makes one press.
  for (int i = 0; i < (e.repeat > 0 ? e.repeat : 1); ++i) put(out, p, false);
  if (added_shift) out.push_back(LEFT_SHIFT | RELEASE);
  return CON_KEY_FEED;
}

// With the origin at 20,5, cell 45,12 becomes column 25, row 7, reported as 200,56. Cells outside
// the grid stick to its edge, at most 632,192.
ConMouse con_mouse_state(uint32_t button_state, int cell_x, int cell_y, int origin_x, int origin_y) {
  int col = cell_x - origin_x, row = cell_y - origin_y;
  col = col < 0 ? 0 : (col > 79 ? 79 : col);
  row = row < 0 ? 0 : (row > 24 ? 24 : row);
  // FROM_LEFT_1ST_BUTTON, RIGHTMOST_BUTTON and FROM_LEFT_2ND_BUTTON are bits 0, 1 and 2, as
  // the PC mouse driver reports left, right and middle.
  return {static_cast<int>(button_state & 7), col * 8, row * 8};
}

void con_mouse_push(ConMouseQueue& q, ConMouse s, bool hidden) {
  constexpr int N = ConMouseQueue::CAPACITY;
  ConMouse* last = q.count > 0 ? &q.ring[(q.first + q.count - 1) % N] : nullptr;
  if (hidden) {
    ConMouse before = last ? *last : q.now;
    // The AND keeps only buttons that were already down: left held and both reported stays left,
    // none reported releases it.
    s = {before.buttons & s.buttons, before.x, before.y};
  }
  // Only a waiting entry is overwritten, never the state already polled, so each button change
  // keeps its own entry.
  if (last && last->buttons == s.buttons) {
    *last = s;
    return;
  }
  if (q.count == N) {
    q.first = (q.first + 1) % N;
    --q.count;
  }
  // The old count picks the slot after the newest, wrapping at the end: first 62 and count 5 write
  // slot 3.
  q.ring[(q.first + q.count++) % N] = s;
}

// An empty queue repeats the last state, so a held button stays reported as down.
ConMouse con_mouse_take(ConMouseQueue& q) {
  if (q.count > 0) {
    q.now = q.ring[q.first];
    q.first = (q.first + 1) % ConMouseQueue::CAPACITY;
    --q.count;
  }
  return q.now;
}

void con_mouse_settle(ConMouseQueue& q) {
  if (q.count > 0) q.now = q.ring[(q.first + q.count - 1) % ConMouseQueue::CAPACITY];
  q.first = q.count = 0;
}

// A window of 120 columns puts an 80-column grid at 20; an odd spare column falls on the right.
int con_grid_origin(int window_size, int grid_size) {
  return window_size > grid_size ? (window_size - grid_size) / 2 : 0;
}

std::vector<std::string> con_too_small_lines(int cols, int rows, bool offer) {
  if (offer) return too_small_fit(too_small_leave_wordings(cols, rows), cols, rows);
  const std::string now = too_small_size(cols, rows, true), now_short = too_small_size(cols, rows, false);
  return too_small_fit(
      {
          {"Please", "enlarge", "the", "console", "window", "to", "at", "least", "80 x 25", "(now " + now + ").",
           "Esc", "leaves."},
          {"Enlarge", "to", "80 x 25", "(now " + now + ").", "Esc", "leaves."},
          {"Enlarge", "to", "80 x 25", "(now " + now + ")"},
          {"Need", "80x25,", "now", now_short},
          {"80x25", now_short},
      },
      cols, rows);
}
