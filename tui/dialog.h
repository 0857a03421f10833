// Self-sizing framed boxes with text lines, buttons and input fields, and the modal loop.
#pragma once
#include <cstdint>

enum ItemKind : int32_t { ITEM_TEXT = 0, ITEM_BUTTON = 1, ITEM_INPUT = 2 };
// How a button is added: style 3 is a second spelling of a disabled button.
enum ButtonStyle : int32_t { BUTTON_NORMAL = 0, BUTTON_DEFAULT = 1, BUTTON_DISABLED = 2, BUTTON_DISABLED_ALSO = 3 };
// How an item is drawn (only buttons and input fields tell them apart); the states index a
// button's four attributes.
enum ItemState : int { STATE_NORMAL = 0, STATE_FOCUSED = 1, STATE_DISABLED = 2, STATE_FOCUSED_DISABLED = 3 };
// What dialog_run returns when no button was chosen: a box without focusable items confirmed,
// Enter past the last input field, or no dialog at all.
constexpr int DIALOG_NO_BUTTON = -1;

struct DialogItem {
  DialogItem* next;
  int32_t kind;
  int32_t col;
  int32_t row;
  char* text;
  uint32_t attr;
};

struct ButtonItem {
  DialogItem base;       // base.attr is attrs[0]
  uint32_t attrs_rest[3];
  int32_t value;
  int32_t disabled;
};

struct InputItem {
  DialogItem base;
  int32_t max_len;
};

struct Dialog {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  uint32_t attr;
  int32_t focus;
  DialogItem* items;
};

// Boxes and their items come from alloc_or_die: a failed allocation ends the program with the
// out-of-memory message, as everywhere else. Every operation accepts a null dialog and does
// nothing; dialog_run then returns DIALOG_NO_BUTTON (never a button's answer such as "No").
Dialog* dialog_create(int x, int y);
DialogItem* dialog_add_text(Dialog* d, const char* text);
DialogItem* dialog_add_button(Dialog* d, const char* label, int32_t value, int32_t style);
DialogItem* dialog_add_input(Dialog* d, char* buffer, int32_t max_len);
void dialog_draw(Dialog* d);
// state is an ItemState; values outside 0..3 are clamped.
void dialog_draw_item(Dialog* d, DialogItem* item, int state);
void dialog_erase(Dialog* d);
void dialog_destroy(Dialog* d);
int dialog_run(Dialog* d);
