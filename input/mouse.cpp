#include "input/mouse.h"

#include "input/mouse_testing.h"
#include "platform/binding.h"

int32_t mouse_button_mask = 0;

namespace {
// The pointer counter a PC mouse driver keeps: visible only at 0; a reset leaves it at -1.
int pointer_counter = -1;

bool present() { return (mouse_button_mask & 0xFF) != 0; }
}  // namespace

int mouse_init() {
  // The count is a signed 16-bit answer; fewer than two buttons is no usable mouse.
  int buttons = static_cast<int16_t>(platform().mouse_button_count());
  if (buttons < 2)
    mouse_button_mask = 0;
  else if (buttons >= 31)
    mouse_button_mask = INT32_MAX;  // every bit a 32-bit mask can hold, without overflowing
  else
    mouse_button_mask = static_cast<int32_t>((1u << buttons) - 1);
  pointer_counter = -1;
  return mouse_button_mask;
}

void mouse_show() {
  if (!present()) return;
  if (pointer_counter < 0) ++pointer_counter;
  if (platform().mouse_pointer_show) platform().mouse_pointer_show();
}

void mouse_hide() {
  if (!present()) return;
  --pointer_counter;
  if (platform().mouse_pointer_hide) platform().mouse_pointer_hide();
}

bool mouse_pointer_visible() { return present() && pointer_counter == 0; }

int mouse_read(int* x, int* y) {
  if (!present()) return 0;
  int px = 0, py = 0;
  int buttons = platform().mouse_poll(&px, &py);
  if (x) *x = px & 0xFFFF;
  if (y) *y = py & 0xFFFF;
  return buttons;
}

int mouse_buttons() {
  if (!present()) return 0;
  int px = 0, py = 0;
  return platform().mouse_poll(&px, &py);
}

void mouse_set_position(int x, int y) {
  if (!present()) return;
  platform().mouse_move(x, y);
}
