#include "platform/binding.h"
#include "support/headless.h"
#include "support/headless_internal.h"

namespace {
const PlatformBinding headless = {
    "headless",
    headless_display_init, headless_display_restore, headless_display_present,
    headless_input_install, headless_input_uninstall, nullptr, headless_input_read_key,
    headless_mouse_button_count, headless_mouse_poll, headless_mouse_move,
    nullptr, nullptr, nullptr, nullptr, headless_input_wait_or_leave,
};
}  // namespace

const PlatformBinding* headless_binding() { return &headless; }
