// keyview: installs the installer's keyboard driver and mouse on this terminal and prints each
// key value (as kbd_get reduces it) and each change of the mouse buttons, until Escape is
// pressed twice in a row. With -s it runs on the installer's text screen, as the dialogs do,
// and prints what it received once the screen is given back. With -f the key "f" flushes the
// queue, as a dialog does when it starts.
#include <cstdio>
#include <cstring>
#include <string>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "platform/binding.h"
#include "platform/posix/keys.h"
#include "tui/screen.h"
#include "platform/system.h"

namespace {
bool on_screen = false;
bool flush_on_f = false;
std::string lines;

void report(const char* line) {
  if (!on_screen) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    return;
  }
  lines += line;
  lines += '\n';
  fill_cells(0, 12, ' ', SCREEN_COLS, 0x1F);
  put_text(2, 12, line, 0x1F);
  screen_present();
}
}  // namespace

int main(int argc, char** argv) {
  system_bind(platform_native_system());
  on_screen = argc > 1 && std::strcmp(argv[1], "-s") == 0;
  flush_on_f = argc > 1 && std::strcmp(argv[1], "-f") == 0;
  platform_bind(platform_native_binding());
  if (!kbd_install()) {
    std::fputs("keyview: standard input is not a terminal\n", stderr);
    return 1;
  }
  if (on_screen && !screen_init()) {
    kbd_uninstall();
    std::fputs("keyview: the terminal cannot show an 80 x 25 screen\n", stderr);
    return 1;
  }
  mouse_init();
  char line[96];
  std::snprintf(line, sizeof line, "keyview: %s; press Escape twice to end",
                term_input_key_events() ? "press and release events" : "typed keys");
  if (on_screen) clear_screen(' ', 0x1F);
  report(line);
  bool escape_before = false;
  int buttons_before = mouse_buttons();
  for (;;) {
    if (int32_t key = kbd_get()) {
      if (key >= 0x21 && key < 0x7F)
        std::snprintf(line, sizeof line, "key 0x%04X '%c'", static_cast<unsigned>(key), static_cast<char>(key));
      else
        std::snprintf(line, sizeof line, "key 0x%04X", static_cast<unsigned>(key));
      report(line);
      if (key == 'f' && flush_on_f) {
        kbd_flush();
        report("flushed");
      }
      if (key == KEY_ESCAPE && escape_before) break;
      escape_before = key == KEY_ESCAPE;
      continue;
    }
    int x = 0, y = 0;
    int buttons = mouse_read(&x, &y);
    if (buttons != buttons_before) {
      std::snprintf(line, sizeof line, "mouse %d at %d,%d", buttons, x >> 3, y >> 3);
      report(line);
      buttons_before = buttons;
      continue;
    }
    if (platform_idle_wait() == PLATFORM_WAIT_LEAVE) break;
  }
  if (on_screen) {
    screen_restore();
    std::fputs(lines.c_str(), stdout);
  }
  kbd_uninstall();
  std::printf("keyview: done\n");
  return 0;
}
