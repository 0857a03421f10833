// The core's keyboard driver over the seam's keyboard device (platform/keyboard.h): installs the
// device through the binding, takes it down again, and answers whether a single key is down.
// The key names below are what the core's screens compare keys with.
#pragma once
#include <cstdint>

#include "platform/keyboard.h"

constexpr int KEY_BACKSPACE = 0x08;
constexpr int KEY_TAB = 0x09;
constexpr int KEY_ENTER = 0x0D;
constexpr int KEY_ESCAPE = 0x1B;
constexpr int KEY_UP = 0x4800;
constexpr int KEY_DOWN = 0x5000;

// Clears the device and installs the binding's feed; nonzero on success (or when installed).
int kbd_install();
int kbd_is_installed();
// Undoes kbd_install; the binding discards input not yet read.
void kbd_uninstall();
// Whether the key (an ASCII character, or a key number << 8) is down now; a latched key
// (Pause, Ctrl+Break) is cleared by reading it.
uint8_t kbd_key_down(uint32_t key);
