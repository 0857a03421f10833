#include "input/keyboard.h"

#include "platform/binding.h"

namespace {
bool installed = false;
}  // namespace

int kbd_install() {
  if (installed) return 1;
  kbd_reset();
  if (!platform().input_install()) return 0;
  installed = true;
  return 1;
}

int kbd_is_installed() { return installed ? 1 : 0; }

void kbd_uninstall() {
  // The binding discards whatever input has not been read (the counterpart of emptying the
  // BIOS keyboard buffer), and undoes its install when there was one.
  platform().input_uninstall();
  installed = false;
}

uint8_t kbd_key_down(uint32_t k) {
  uint32_t key;
  if ((k & 0xFF00) == 0) {
    if (k > 0x7F) return 0;
    key = char_to_scan[k];
  } else {
    if (k > 0xFFFF) return 0;
    key = k >> 8;
  }
  if (key == 0 || key == 0xAA) return 0;
  // The feeding side writes the table beside the program, hence the single atomic accesses.
  std::atomic_ref<uint8_t> entry(key_state[key]);
  uint8_t v = entry.load(std::memory_order_relaxed);
  // The Pause and Ctrl+Break entries are latches: reading one clears it.
  if ((key == 0xC5 || key == 0xC6) && v) entry.store(0, std::memory_order_relaxed);
  return v;
}
