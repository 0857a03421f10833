// The keyboard driver's logical model: key-state table, prefixes, translation tables and the
// lock-free key queue. The platform binding feeds it set-1 scan-code bytes; the state itself
// is shown to the tests only (input/keyboard_testing.h).
#pragma once
#include <cstdint>

using KeyCode = uint16_t;  // key number << 8 | character

constexpr int KEY_BACKSPACE = 0x08;
constexpr int KEY_TAB = 0x09;
constexpr int KEY_ENTER = 0x0D;
constexpr int KEY_ESCAPE = 0x1B;
constexpr int KEY_UP = 0x4800;
constexpr int KEY_DOWN = 0x5000;

extern const uint8_t unshifted_chars[128];
extern const uint8_t shifted_chars[128];
extern const uint8_t char_to_scan[128];

// One scan-code byte, as the keyboard interrupt would deliver it. Returns the key it queued, or
// 0 when it queued none (a prefix, a release, a key without a table entry, a full queue).
KeyCode kbd_feed_scan_code(uint8_t b);
// Whether the queue is full (the next key would be lost).
bool kbd_queue_full();
// Clears the key-state table, the prefix counter and the queue (what install does first).
void kbd_reset();
// How many times the queue has been flushed: a binding that holds a key back for a moment
// (a lone Escape) drops it when a flush came in between.
uint32_t kbd_flush_count();

int kbd_install();
int kbd_is_installed();
void kbd_uninstall();
int32_t kbd_peek();
int32_t kbd_get();
void kbd_flush();
uint8_t kbd_key_down(uint32_t key);
