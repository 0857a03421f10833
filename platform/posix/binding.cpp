// The terminal binding: the display and the keyboard and mouse of a POSIX terminal.
#include "platform/posix/posix.h"
#include "platform/posix/state.h"

#include "platform/binding.h"

// The platform's one state record. Constant-initialized: it is whole before any code runs,
// whatever order the files' initializers take.
constinit BindingState binding_state;

namespace {
const PlatformBinding terminal = {
    .name = "terminal",
    .display_init = term_display_init,
    .display_restore = term_display_restore,
    .display_present = term_display_present,
    .input_install = term_input_install,
    .input_uninstall = term_input_uninstall,
    .input_read_key = term_input_read_key,
    .mouse_button_count = term_mouse_button_count,
    .mouse_poll = term_mouse_poll,
    .mouse_move = term_mouse_move,
    .input_wait_or_leave = term_input_wait_or_leave,
};
}  // namespace

const PlatformBinding* platform_native_binding() { return &terminal; }
