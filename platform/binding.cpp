/*
 * Keeps one process-wide binding pointer and one optional hook, and sends the idle wait through
 * whichever binding is selected at that moment.
 */
#include "platform/binding.h"

#include "platform/bindings_internal.h"

namespace {
const PlatformBinding terminal = {
    "terminal",
    term_display_init, term_display_restore, term_display_present,
    term_input_install, term_input_uninstall, term_input_wait, term_input_read_key,
    term_mouse_button_count, term_mouse_poll, term_mouse_move,
};
const PlatformBinding headless = {
    "headless",
    headless_display_init, headless_display_restore, headless_display_present,
    headless_input_install, headless_input_uninstall, headless_input_wait, headless_input_read_key,
    headless_mouse_button_count, headless_mouse_poll, headless_mouse_move,
};
const PlatformBinding* selected = nullptr;
void (*before_wait)() = nullptr;
}  // namespace

// Only the pointer is kept, so the binding must outlive its use here; null brings back the
// terminal fallback.
void platform_bind(const PlatformBinding* binding) { selected = binding; }
const PlatformBinding& platform() { return selected ? *selected : terminal; }
const PlatformBinding* terminal_binding() { return &terminal; }
const PlatformBinding* headless_binding() { return &headless; }
void platform_set_before_wait(void (*hook)()) { before_wait = hook; }

void platform_idle_wait() {
  // The hook runs before the wait, since input_wait may block and delay it until input arrives.
  if (before_wait) before_wait();
  platform().input_wait();
}
