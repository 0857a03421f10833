// The core's keyboard driver: installs the seam's keyboard device (platform/keyboard.h, through
// which the core reads keys) with the binding and takes it down again. The key names below are
// what the core's screens compare keys with.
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
