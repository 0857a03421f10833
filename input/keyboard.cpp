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
