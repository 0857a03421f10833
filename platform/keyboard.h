// The seam's keyboard device: the emulated PC keyboard the bindings feed. It holds the key-state
// table, the prefix counter, the scan-code translation tables and the key queue; a binding hands
// it set-1 scan-code bytes as the keyboard interrupt would. The core's keyboard driver
// (input/keyboard.h) installs it and reads it. The state itself is shown to the tests only
// (platform/keyboard_testing.h).
#pragma once
#include <cstdint>

using KeyCode = uint16_t;  // key number << 8 | character

// One entry per scan code. 0: never queued (the key only changes the key-state table);
// 0x01-0x7F: queued with that character; 0x80: queued without a character.
extern const uint8_t unshifted_chars[128];
extern const uint8_t shifted_chars[128];
// The scan code of the key that types each ASCII character (0: none).
extern const uint8_t char_to_scan[128];

// One scan-code byte, as the keyboard interrupt would deliver it. Returns the key it queued, or
// 0 when it queued none (a prefix, a release, a key without a table entry, a full queue).
KeyCode kbd_feed_scan_code(uint8_t b);
// Clears the key-state table, the prefix counter and the queue (what install does first).
void kbd_reset();
// The first waiting key without taking it (its character, else its key number << 8), or 0.
int32_t kbd_peek();
// Takes the first waiting key (as kbd_peek reports it), or 0 when none waits.
int32_t kbd_get();
// Drops every waiting key and empties the platform's own keyboard buffer too.
void kbd_flush();
// How many times the queue has been flushed: a binding that holds a key back for a moment
// (a lone Escape) drops it when a flush came in between.
uint32_t kbd_flush_count();
// Whether the key (an ASCII character, or a key number << 8) is down now; a latched key
// (Pause, Ctrl+Break) is cleared by reading it.
uint8_t kbd_key_down(uint32_t key);
