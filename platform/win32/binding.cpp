// The Windows console binding's record, and the one instance of its state.
#include "platform/binding.h"
#include "platform/win32/state.h"
#include "platform/win32/win32.h"

// Constant-initialized: ready before any dynamic initializer of any file runs.
constinit BindingState binding_state;

namespace {
const PlatformBinding console = {
    .name = "console",
    .display_init = win_display_init,
    .display_restore = win_display_restore,
    .display_present = win_display_present,
    .input_install = win_input_install,
    .input_uninstall = win_input_uninstall,
    .input_read_key = win_input_read_key,
    .mouse_button_count = win_mouse_button_count,
    .mouse_poll = win_mouse_poll,
    .mouse_move = win_mouse_move,
    .input_wait_or_leave = win_input_wait_or_leave,
    .input_flush = win_input_flush,
};
}  // namespace

const PlatformBinding* platform_native_binding() { return &console; }
