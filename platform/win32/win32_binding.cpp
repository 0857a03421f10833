/*
 * Gathers the console's display, keyboard and mouse functions into one constant table for
 * platform_native_binding.
 */
#include "platform/win32/win32_binding.h"

#include "platform/binding.h"

namespace {
// Entries are positional: keep PlatformBinding's field order, with nullptr holding unfilled
// places.
const PlatformBinding console = {
    "console",
    win_display_init, win_display_restore, win_display_present,
    win_input_install, win_input_uninstall, nullptr, win_input_read_key,
    win_mouse_button_count, win_mouse_poll, win_mouse_move,
    nullptr, nullptr, nullptr, win_input_flush, win_input_wait_or_leave,
};
}  // namespace

const PlatformBinding* platform_native_binding() { return &console; }
