// The polled mouse's state as the tests look into it.
#pragma once
#include <cstdint>

#include "input/mouse.h"

// What mouse_init found: 0 without a mouse, else a mask of its buttons.
extern int32_t mouse_button_mask;
// Whether the pointer would be drawn now (the driver's show/hide counter is at 0); false
// without a mouse. A terminal draws no pointer, so this is only the counter's state.
bool mouse_pointer_visible();
