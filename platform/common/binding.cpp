/*
 * Keeps the selected binding and sends the idle wait through it, with a do-nothing binding
 * standing in until one is selected, so callers of platform() need no null test.
 */
#include "platform/binding.h"

namespace {
// What an unbound seam does: no display, no input, no mouse; waits return at once.
int none_display_init() { return 0; }
void none_display_restore() {}
void none_display_present(const uint16_t*, int, int, int) {}
int none_input_install() { return 0; }
void none_input_uninstall() {}
void none_input_wait() {}
int none_input_read_key() { return 0; }
int none_mouse_button_count() { return 0; }
int none_mouse_poll(int* x, int* y) {
  // Either pointer may be null; one that is given receives 0, so no position is left unset.
  if (x) *x = 0;
  if (y) *y = 0;
  return 0;
}
void none_mouse_move(int, int) {}

// Members not named keep their null defaults, so an unbound idle wait passes over
// input_wait_or_leave and reaches none_input_wait.
const PlatformBinding unbound = {
    .name = "none",
    .display_init = none_display_init,
    .display_restore = none_display_restore,
    .display_present = none_display_present,
    .input_install = none_input_install,
    .input_uninstall = none_input_uninstall,
    .input_read_key = none_input_read_key,
    .mouse_button_count = none_mouse_button_count,
    .mouse_poll = none_mouse_poll,
    .mouse_move = none_mouse_move,
    .input_wait = none_input_wait,
};
const PlatformBinding* selected = nullptr;
void (*before_wait)() = nullptr;
}  // namespace

void platform_bind(const PlatformBinding* binding) { selected = binding; }
const PlatformBinding& platform() { return selected ? *selected : unbound; }
void platform_set_before_wait(void (*hook)()) { before_wait = hook; }

PlatformWait platform_idle_wait() {
  if (before_wait) before_wait();
  const PlatformBinding& b = platform();
  // This wait replaces input_wait when set; a result other than PLATFORM_WAIT_LEAVE, say 2, is
  // reported as input.
  if (b.input_wait_or_leave)
    return b.input_wait_or_leave() == PLATFORM_WAIT_LEAVE ? PLATFORM_WAIT_LEAVE : PLATFORM_WAIT_INPUT;
  if (b.input_wait) b.input_wait();
  return PLATFORM_WAIT_INPUT;
}
