/*
 * Builds a framed box from a linked list of items, draws it in character cells and runs it modally
 * until a key or mouse button ends it. The add functions append to the list and grow the box, so
 * list order fixes both the rows and the numbers used for focus. Running draws the box first,
 * which settles its position, then alternates between moving the focus and taking one event, with
 * mouse releases turned into Enter or Escape so that both devices share one path. The box is
 * erased before a result is returned, but stays allocated until it is destroyed.
 */
#include "tui/dialog.h"

#include <cstring>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "platform/binding.h"
#include "platform/fatal.h"
#include "tui/screen.h"

namespace {
constexpr uint8_t BOX_ATTR = 0x17;
constexpr uint8_t TEXT_ATTR = 0x1F;
constexpr uint8_t INPUT_ATTR = 0x30;
constexpr uint8_t SHADOW_ATTR = 0x00;
// By ItemState: normal, focused, disabled, focused disabled.
constexpr uint32_t BUTTON_ATTRS[4] = {0x17, 0x4F, 0x10, 0x40};

// The cap leaves room for the small paddings (4 or 8) added to the result, so the sum still fits a
// 32-bit long.
int text_length(const char* text) {
  size_t n = std::strlen(text);
  return n > 0x7FFFFFF0u ? 0x7FFFFFF0 : static_cast<int>(n);
}

// Only the n characters are copied. The terminator, like the next pointer of a new item, is never
// written here, so both depend on alloc_or_die returning zeroed memory.
char* copy_text(const char* text) {
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(alloc_or_die(static_cast<uint32_t>(n + 1), 1));
  std::memcpy(copy, text, n);
  return copy;
}

// The layout rule shared by every kind: the item takes the row above the bottom frame line,
// the box grows to fit it, and a blank row separates it from a preceding item of another kind.
void append_item(Dialog* d, DialogItem* item, long min_width) {
  // In a new box of height 2 the first item gets row 1 and the height becomes 3. A second item of
  // another kind first gets row 2, then moves to row 3 with height 5, leaving row 2 blank.
  item->row = d->height - 1;
  d->height += 1;
  if (min_width > 0x7FFFFFFF) min_width = 0x7FFFFFFF;
  if (d->width < min_width) d->width = static_cast<int32_t>(min_width);
  if (!d->items) {
    d->items = item;
    return;
  }
  DialogItem* last = d->items;
  while (last->next) last = last->next;
  last->next = item;
  if (last->kind != item->kind) {
    item->row += 1;
    d->height += 1;
  }
}

bool is_focusable(const DialogItem* item) {
  return item->kind == ITEM_BUTTON || item->kind == ITEM_INPUT;
}

int count_focusable(const Dialog* d) {
  int n = 0;
  for (const DialogItem* it = d->items; it; it = it->next)
    if (is_focusable(it)) ++n;
  return n;
}

// Numbers count focusable items only, from 0, and disabled buttons are included. Gives null when
// the number is out of range.
DialogItem* focusable_at(Dialog* d, int number) {
  int i = 0;
  for (DialogItem* it = d->items; it; it = it->next) {
    if (!is_focusable(it)) continue;
    if (i == number) return it;
    ++i;
  }
  return nullptr;
}

// The casts work because base is the first member of both structs. The caller must have checked
// kind first.
ButtonItem* as_button(DialogItem* item) { return reinterpret_cast<ButtonItem*>(item); }
InputItem* as_input(DialogItem* item) { return reinterpret_cast<InputItem*>(item); }

bool is_disabled_button(DialogItem* item) {
  return item->kind == ITEM_BUTTON && as_button(item)->disabled;
}

// The normal colour lives in base.attr, so states 1 to 3 map to attrs_rest[0] to [2]. The state
// must already be within 0 to 3, which dialog_draw_item ensures.
uint8_t button_attr(DialogItem* item, int state) {
  ButtonItem* b = as_button(item);
  return static_cast<uint8_t>(state == STATE_NORMAL ? b->base.attr : b->attrs_rest[state - 1]);
}

void draw_button(Dialog* d, DialogItem* item, int state) {
  uint8_t a = button_attr(item, state);
  int len = text_length(item->text);
  // A negative col centres the label. With width 10 and a label of 2, c is 4: three blanks, the
  // label, then three more blanks fill the row exactly between the frame lines.
  int c = item->col >= 0 ? item->col : (d->width - len) / 2;
  int row = d->y + item->row;
  fill_cells(d->x + 1, row, ' ', c - 1, a);
  put_text(d->x + c, row, item->text, a);
  fill_cells(d->x + c + len, row, ' ', d->width - 1 - c - len, a);
}

void draw_input(Dialog* d, DialogItem* item, int state) {
  InputItem* in = as_input(item);
  uint8_t a = static_cast<uint8_t>(item->attr);
  int len = text_length(item->text);
  int col = d->x + item->col;
  int row = d->y + item->row;
  put_cell(col, row, ' ', a);
  put_text(col + 1, row, item->text, a);
  // The field always spans max_len + 2 cells: a leading blank, the text, and padding that includes
  // one cell for the cursor after a full text. Repainting the padding also wipes a character just
  // deleted.
  fill_cells(col + 1 + len, row, ' ', in->max_len - len + 1, a);
  if (state == STATE_FOCUSED) {
    set_cursor(col + 1 + len, row);
    show_cursor();
  }
}

// One row of the frame: margin, left line, fill, right line, margin.
void frame_row(Dialog* d, int row, uint8_t left, uint8_t fill, uint8_t right) {
  uint8_t a = static_cast<uint8_t>(d->attr);
  put_cell(d->x - 1, row, ' ', a);
  put_cell(d->x, row, left, a);
  fill_cells(d->x + 1, row, fill, d->width - 2, a);
  put_cell(d->x + d->width - 1, row, right, a);
  put_cell(d->x + d->width, row, ' ', a);
}

void draw_focused(Dialog* d, DialogItem* item, bool focused) {
  if (item->kind == ITEM_BUTTON) {
    bool disabled = as_button(item)->disabled != 0;
    ItemState state = focused ? (disabled ? STATE_FOCUSED_DISABLED : STATE_FOCUSED)
                              : (disabled ? STATE_DISABLED : STATE_NORMAL);
    dialog_draw_item(d, item, state);
    // Hides the cursor that a previously focused input field may have left showing.
    if (focused) {
      hide_cursor();
      set_cursor(0, 0);
    }
  } else {
    dialog_draw_item(d, item, focused ? STATE_FOCUSED : STATE_NORMAL);
  }
}

// Redraws the item numbered `from` unfocused and the one numbered `to` focused, in list order.
void move_focus(Dialog* d, int from, int to) {
  int i = 0;
  for (DialogItem* it = d->items; it; it = it->next) {
    if (!is_focusable(it)) continue;
    if (i == from) draw_focused(d, it, false);
    if (i == to) draw_focused(d, it, true);
    ++i;
  }
}

enum EventKind { EV_KEY, EV_FOCUS };
// The key counts only for EV_KEY. For EV_FOCUS the target item is passed through next_event's
// `wanted` instead.
struct Event {
  EventKind kind;
  int key;
};

// The whole row between the frame lines responds, not just the label, matching what draw_button
// paints.
bool button_hit(Dialog* d, DialogItem* it, int col, int row) {
  return row == d->y + it->row && d->x < col && col < d->x + d->width - 1;
}

// One cell narrower on each side than a button. In a box of width max_len + 6 this is exactly the
// painted field.
bool input_hit(Dialog* d, DialogItem* it, int col, int row) {
  return row == d->y + it->row && d->x + 1 < col && col < d->x + d->width - 2;
}
}  // namespace

// A negative x or y asks for centring, which waits until dialog_draw because the size is not known
// yet. The starting size is the bare frame, two lines each way, that append_item builds on.
Dialog* dialog_create(int x, int y) {
  auto* d = static_cast<Dialog*>(alloc_or_die(1, sizeof(Dialog)));
  d->x = x;
  d->y = y;
  d->width = 2;
  d->height = 2;
  d->attr = BOX_ATTR;
  d->focus = 0;
  d->items = nullptr;
  return d;
}

DialogItem* dialog_add_text(Dialog* d, const char* text) {
  if (!d || !text) return nullptr;
  auto* item = static_cast<DialogItem*>(alloc_or_die(1, sizeof(DialogItem)));
  char* copy = copy_text(text);
  item->kind = ITEM_TEXT;
  item->col = 2;
  item->text = copy;
  item->attr = TEXT_ATTR;
  append_item(d, item, static_cast<long>(text_length(copy)) + 4);
  return item;
}

DialogItem* dialog_add_button(Dialog* d, const char* label, int32_t value, int32_t style) {
  if (!d || !label) return nullptr;
  auto* b = static_cast<ButtonItem*>(alloc_or_die(1, sizeof(ButtonItem)));
  char* copy = copy_text(label);
  b->base.kind = ITEM_BUTTON;
  b->base.col = -1;
  b->base.text = copy;
  b->base.attr = BUTTON_ATTRS[0];
  for (int i = 0; i < 3; ++i) b->attrs_rest[i] = BUTTON_ATTRS[i + 1];
  b->value = value;
  b->disabled = (style == BUTTON_DISABLED || style == BUTTON_DISABLED_ALSO) ? 1 : 0;
  // Counting before the append gives the new button's own number: after two focusable items it is
  // 2. A later default button replaces an earlier one.
  if (style == BUTTON_DEFAULT) d->focus = count_focusable(d);
  append_item(d, &b->base, static_cast<long>(text_length(copy)) + 8);
  return &b->base;
}

// The buffer stays the caller's, is edited in place, and must outlive the box. It must hold a
// terminated string and have room for max_len + 1 bytes.
DialogItem* dialog_add_input(Dialog* d, char* buffer, int32_t max_len) {
  if (!d || !buffer || max_len <= 0) return nullptr;
  auto* in = static_cast<InputItem*>(alloc_or_die(1, sizeof(InputItem)));
  in->base.kind = ITEM_INPUT;
  in->base.col = 2;
  in->base.text = buffer;
  in->base.attr = INPUT_ATTR;
  in->max_len = max_len;
  append_item(d, &in->base, static_cast<long>(max_len) + 6);
  return &in->base;
}

void dialog_draw(Dialog* d) {
  if (!d) return;
  screen_draw_begin();
  if (d->height < 2) d->height = 2;
  if (d->width < 2) d->width = 2;
  // The centred position is stored, so item drawing, mouse hits and erasing all use the same
  // origin, and later draws keep it.
  if (d->x < 0) d->x = (SCREEN_COLS - d->width) / 2;
  if (d->y < 0) d->y = (SCREEN_ROWS - d->height) / 2;
  int x = d->x, y = d->y, w = d->width, h = d->height;
  frame_row(d, y, 0xC9, 0xCD, 0xBB);
  for (int r = y + 1; r <= y + h - 2; ++r) {
    frame_row(d, r, 0xBA, ' ', 0xBA);
    fill_cells(x + w + 1, r, ' ', 2, SHADOW_ATTR);
  }
  frame_row(d, y + h - 1, 0xC8, 0xCD, 0xBC);
  fill_cells(x + w + 1, y + h - 1, ' ', 2, SHADOW_ATTR);
  // The shadow is shifted right by two cells and down by one row, so it ends at column x + w + 2,
  // level with the shadow beside the box.
  fill_cells(x + 1, y + h, ' ', w + 2, SHADOW_ATTR);
  hide_cursor();
  set_cursor(0, 0);
  for (DialogItem* it = d->items; it; it = it->next)
    dialog_draw_item(d, it, is_disabled_button(it) ? STATE_DISABLED : STATE_NORMAL);
  screen_draw_end();
}

void dialog_draw_item(Dialog* d, DialogItem* item, int state) {
  if (!d || !item) return;
  if (state < STATE_NORMAL) state = STATE_NORMAL;
  if (state > STATE_FOCUSED_DISABLED) state = STATE_FOCUSED_DISABLED;
  screen_draw_begin();
  switch (item->kind) {
    case ITEM_TEXT:
      put_text(d->x + item->col, d->y + item->row, item->text, static_cast<uint8_t>(item->attr));
      break;
    case ITEM_BUTTON:
      draw_button(d, item, state);
      break;
    case ITEM_INPUT:
      draw_input(d, item, state);
      break;
    default:
      break;
  }
  screen_draw_end();
}

// Covers everything dialog_draw painted: the margin at x - 1 through the shadow at x + width + 2,
// hence width + 4 cells, and one row below the frame.
void dialog_erase(Dialog* d) {
  if (!d) return;
  for (int r = d->y; r <= d->y + d->height; ++r)
    fill_cells(d->x - 1, r, screen_background_char(), d->width + 4, screen_background_attr());
  // Nothing is drawn over the erased footprint yet; let the display catch up now.
  screen_present();
}

void dialog_destroy(Dialog* d) {
  if (!d) return;
  while (DialogItem* it = d->items) {
    d->items = it->next;
    // Labels and text lines are private copies, while an input item's text is the caller's buffer
    // and must not be freed.
    if (it->kind != ITEM_INPUT) alloc_free(it->text);
    alloc_free(it);
  }
  alloc_free(d);
}

namespace {
// The dialog loop's wait. A request to leave from the binding ends the run at once, with no
// message and code 0, whichever box is up.
void wait_for_input() {
  if (platform_idle_wait() == PLATFORM_WAIT_LEAVE) fatal_error(nullptr, 0);
}

// Waits for the next event of a run (the poll of the dialog loop). `prev_buttons` carries the
// button bits from pass to pass; `wanted` receives the item a mouse hit lands on.
Event next_event(Dialog* d, int focusable, int& prev_buttons, int& wanted, bool settled) {
  // A focus move onto the item that already has it changes nothing: wait before polling again,
  // so that holding the button over an item does not spin.
  if (settled) wait_for_input();
  for (;;) {
    // Keys come before the mouse. Returning here leaves prev_buttons untouched, so a mouse release
    // is still noticed on a later poll.
    if (kbd_peek()) return {EV_KEY, static_cast<int>(kbd_get())};
    int mx = 0, my = 0;
    int now = mouse_read(&mx, &my);
    int before = prev_buttons;
    // Updated before any mouse return, so one release is reported once.
    prev_buttons = now;
    // Mouse positions count eight units to a cell: 83 becomes column 10.
    int col = mx >> 3, row = my >> 3;
    bool left_now = now & MOUSE_LEFT, left_before = before & MOUSE_LEFT;
    if (!(now & MOUSE_RIGHT) && (before & MOUSE_RIGHT)) return {EV_KEY, KEY_ESCAPE};
    if (left_now || left_before) {
      // With nothing to focus, releasing the left button anywhere confirms the box.
      if (focusable == 0 && !left_now) return {EV_KEY, KEY_ENTER};
      int i = 0;
      for (DialogItem* it = d->items; it; it = it->next) {
        if (!is_focusable(it)) continue;
        bool hit = it->kind == ITEM_BUTTON ? button_hit(d, it, col, row) : input_hit(d, it, col, row);
        if (hit) {
          // Set before the release is reported as Enter, so the button under the pointer at
          // release is the one chosen, even if the press began on another item.
          wanted = i;
          if (it->kind == ITEM_BUTTON && !left_now) return {EV_KEY, KEY_ENTER};
          return {EV_FOCUS, 0};
        }
        ++i;
      }
    }
    wait_for_input();
  }
}

// Edits the focused input field with a key up to 255; returns true when the focus moves on.
bool edit_input(Dialog* d, DialogItem* item, int key) {
  if (key == KEY_TAB) return true;
  char* text = item->text;
  int len = text_length(text);
  if (key == KEY_BACKSPACE) {
    if (len > 0) {
      text[len - 1] = '\0';
      dialog_draw_item(d, item, STATE_FOCUSED);
    }
  } else if (key >= 32 && len < as_input(item)->max_len) {
    // With max_len 8 the last accepted key arrives at length 7 and writes text[7] and the
    // terminator in text[8].
    text[len] = static_cast<char>(key);
    text[len + 1] = '\0';
    dialog_draw_item(d, item, STATE_FOCUSED);
  }
  return false;
}
}  // namespace

int dialog_run(Dialog* d) {
  if (!d) return DIALOG_NO_BUTTON;
  kbd_flush();
  int prev_buttons = mouse_buttons();
  const int focusable = count_focusable(d);
  dialog_draw(d);
  // The focusable item that should have the focus, and the one drawn focused (-1: none yet).
  int wanted = d->focus;
  int drawn = -1;
  bool settled = false;
  for (;;) {
    // With three items, Up from 0 gives -1 and wraps to 2, and Down from 2 gives 3 and wraps to 0.
    // With no items `wanted` may stay at -1, which the Enter branch allows for.
    if (wanted < 0) wanted = focusable - 1;
    if (wanted >= focusable) wanted = 0;
    if (wanted >= 0 && wanted != drawn) {
      move_focus(d, drawn, wanted);
      drawn = wanted;
    }
    int before = wanted;
    Event ev = next_event(d, focusable, prev_buttons, wanted, settled);
    settled = false;
    if (ev.kind == EV_FOCUS) {
      // A move to a different item is drawn and polled again at once; only a repeat hit on the
      // same item makes the next poll wait.
      settled = (wanted == before);
      continue;
    }
    int key = ev.key;
    if (key == KEY_ESCAPE) {
      dialog_erase(d);
      // The focus is not saved on this exit, and a button whose value is 0 gives the same result.
      return 0;
    }
    if (key == KEY_UP) {
      --wanted;
      continue;
    }
    if (key == KEY_DOWN) {
      ++wanted;
      continue;
    }
    if (key == KEY_ENTER) {
      if (wanted < 0 || focusable == 0) {
        dialog_erase(d);
        return DIALOG_NO_BUTTON;
      }
      DialogItem* item = focusable_at(d, wanted);
      if (item->kind == ITEM_BUTTON) {
        // A disabled button can hold the focus but ignores Enter, so the box stays up.
        if (as_button(item)->disabled) continue;
        d->focus = wanted;
        dialog_erase(d);
        return as_button(item)->value;
      }
      // Enter in a field steps to the next focusable item, which may be a button. Only a field
      // that is last in the list ends the run.
      if (wanted < focusable - 1) {
        ++wanted;
        continue;
      }
      d->focus = wanted;
      dialog_erase(d);
      return DIALOG_NO_BUTTON;
    }
    if (key > 255 || focusable == 0) continue;
    DialogItem* item = focusable_at(d, wanted);
    if (!item || item->kind != ITEM_INPUT) continue;
    // Tab is the key that moves on from a field; stepping past the last item wraps at the top of
    // the loop.
    if (edit_input(d, item, key)) ++wanted;
  }
}
