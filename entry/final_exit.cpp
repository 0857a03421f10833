// The one way out once the install sequence runs: gives mouse, screen and keyboard back,
// shows the final message, waits for a key after a failure, and ends the process.
#include "entry/final_exit.h"

#include "input/keyboard.h"
#include "input/mouse.h"
#include "platform/binding.h"
#include "platform/files.h"
#include "tui/screen.h"

void fatal_exit(const char* message, int code) {
  mouse_hide();
  screen_restore();
  if (message) {
    con_puts(CON_ERR, message);
    con_putc(CON_ERR, '\n');
  }
  if (code != 0) {
    con_puts(CON_ERR, "Press any key to exit...");
    con_flush(CON_ERR);
    if (kbd_is_installed() == 1) {
      // The key stays queued; nothing reads it afterwards. A request to leave ends the wait
      // too (the run ends here anyway, with the code it already has).
      while (kbd_peek() == 0)
        if (platform_idle_wait() == PLATFORM_WAIT_LEAVE) break;
    } else {
      platform().input_read_key();
    }
    con_putc(CON_ERR, '\n');
  }
  // Also discards every key typed during the run, so none reaches the shell.
  kbd_uninstall();
  process_end(code);
}
