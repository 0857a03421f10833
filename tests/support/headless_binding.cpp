/*
 * Gathers the headless display and input functions into one constant record, so a program calling
 * through the binding gets scripted input and a screen kept in memory.
 */
#include "platform/binding.h"
#include "support/headless.h"
#include "support/headless_internal.h"

namespace {
const PlatformBinding headless = {
    .name = "headless",
    .display_init = headless_display_init,
    .display_restore = headless_display_restore,
    .display_present = headless_display_present,
    .input_install = headless_input_install,
    .input_uninstall = headless_input_uninstall,
    .input_read_key = headless_input_read_key,
    .mouse_button_count = headless_mouse_button_count,
    .mouse_poll = headless_mouse_poll,
    .mouse_move = headless_mouse_move,
    .input_wait_or_leave = headless_input_wait_or_leave,
};
}  // namespace

// A variant starts from a copy, as recording_binding does.
const PlatformBinding* headless_binding() { return &headless; }
