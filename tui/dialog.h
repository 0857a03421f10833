// Self-sizing framed boxes with text lines, buttons and input fields, and the modal loop.
#pragma once
#include <cstdint>

enum ItemKind : int32_t { ITEM_TEXT = 0, ITEM_BUTTON = 1, ITEM_INPUT = 2 };
enum ButtonStyle : int32_t { BUTTON_NORMAL = 0, BUTTON_DEFAULT = 1, BUTTON_DISABLED = 2 };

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

Dialog* dialog_create(int x, int y);
DialogItem* dialog_add_text(Dialog* d, const char* text);
DialogItem* dialog_add_button(Dialog* d, const char* label, int32_t value, int32_t style);
DialogItem* dialog_add_input(Dialog* d, char* buffer, int32_t max_len);
void dialog_draw(Dialog* d);
void dialog_draw_item(Dialog* d, DialogItem* item, int state);
void dialog_erase(Dialog* d);
void dialog_destroy(Dialog* d);
int dialog_run(Dialog* d);
