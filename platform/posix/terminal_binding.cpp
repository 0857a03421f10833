/*
 * Joins the display, input and mouse functions into one constant record, handed out by address,
 * with null in the slots this binding leaves empty.
 */
#include "platform/posix/terminal_binding.h"

#include "platform/binding.h"

namespace {
const PlatformBinding terminal = {
    "terminal",
    term_display_init, term_display_restore, term_display_present,
    term_input_install, term_input_uninstall, nullptr, term_input_read_key,
    term_mouse_button_count, term_mouse_poll, term_mouse_move,
    nullptr, nullptr, nullptr, nullptr, term_input_wait_or_leave,
};
}  // namespace

const PlatformBinding* platform_native_binding() { return &terminal; }
