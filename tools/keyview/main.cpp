// keyview: installs the installer's keyboard driver and mouse on this terminal and prints each
// key value (as kbd_get reduces it) and each change of the mouse buttons, until Escape is
// pressed twice in a row.
#include <cstdio>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "platform/binding.h"
#include "platform/term_keys.h"

int main() {
  platform_bind(terminal_binding());
  if (!kbd_install()) {
    std::fputs("keyview: standard input is not a terminal\n", stderr);
    return 1;
  }
  mouse_init();
  std::printf("keyview: %s; press Escape twice to end\n",
              term_input_key_events() ? "press and release events" : "typed keys");
  std::fflush(stdout);
  bool escape_before = false;
  int buttons_before = mouse_buttons();
  for (;;) {
    if (int32_t key = kbd_get()) {
      if (key >= 0x21 && key < 0x7F)
        std::printf("key 0x%04X '%c'\n", static_cast<unsigned>(key), static_cast<char>(key));
      else
        std::printf("key 0x%04X\n", static_cast<unsigned>(key));
      std::fflush(stdout);
      if (key == KEY_ESCAPE && escape_before) break;
      escape_before = key == KEY_ESCAPE;
      continue;
    }
    int x = 0, y = 0;
    int buttons = mouse_read(&x, &y);
    if (buttons != buttons_before) {
      std::printf("mouse %d at %d,%d\n", buttons, x >> 3, y >> 3);
      std::fflush(stdout);
      buttons_before = buttons;
      continue;
    }
    platform_idle_wait();
  }
  kbd_uninstall();
  std::printf("keyview: done\n");
  return 0;
}
