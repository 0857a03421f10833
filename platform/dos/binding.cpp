// The PC binding's record: the display (display.cpp), the keyboard interrupt, the wait and the
// mouse (input.cpp); and the one definition of the binding's state record.
#include "platform/binding.h"
#include "platform/dos/dos.h"
#include "platform/dos/state.h"

// Constant-initialized to zeros: it lies in the bss and no constructor runs for it.
constinit BindingState binding_state{};

namespace {

const PlatformBinding dos_binding = {
    .name = "dos",
    .display_init = dos_display_init,
    .display_restore = dos_display_restore,
    .display_present = dos_display_present,
    .input_install = dos_input_install,
    .input_uninstall = dos_input_uninstall,
    .input_read_key = dos_input_read_key,
    .mouse_button_count = dos_mouse_button_count,
    .mouse_poll = dos_mouse_poll,
    .mouse_move = dos_mouse_move,
    .display_memory = dos_display_memory,
    .input_wait = dos_input_wait,
    .input_flush = dos_input_flush,
    .mouse_pointer_show = dos_mouse_show,
    .mouse_pointer_hide = dos_mouse_hide,
};

}  // namespace

const PlatformBinding* platform_native_binding() { return &dos_binding; }
