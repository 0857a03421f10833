// Polled mouse over the platform's mouse facility; positions in virtual pixels (8 per cell).
#pragma once
#include <cstdint>

constexpr int MOUSE_LEFT = 1;
constexpr int MOUSE_RIGHT = 2;

extern int32_t mouse_button_mask;

int mouse_init();
void mouse_show();
void mouse_hide();
int mouse_read(int* x, int* y);
int mouse_buttons();
void mouse_set_position(int x, int y);
// Whether the pointer would be drawn now (the driver's show/hide counter is at 0); false
// without a mouse. A terminal draws no pointer, so this is only the counter's state.
bool mouse_pointer_visible();
