// Boxes, buttons and the dialog loop: geometry and attributes asserted on cells, and runs
// driven by scripted keys and mouse.
#include <cstring>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/system.h"
#include "support/child.h"
#include "support/tui_fixture.h"
#include "tui/screen_testing.h"

namespace {

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class Boxes : public HeadlessScreen {};

// The centred "Error" box: 30 x 5 at (25, 10), with its margins, shadow and text lines, and
// the background untouched around its footprint.
TEST_F(Boxes, ErrorBoxCellForCell) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Error");
  dialog_add_text(d, "");
  dialog_add_text(d, "Could not create directory");
  dialog_draw(d);
  EXPECT_EQ(d->x, 25);
  EXPECT_EQ(d->y, 10);
  EXPECT_EQ(d->width, 30);
  EXPECT_EQ(d->height, 5);
  // Columns 23 to 58, rows 9 to 16.
  std::vector<std::string> chars = {
      rep("▒", 36),
      "▒ ╔" + rep("═", 28) + "╗ ▒▒▒",
      "▒ ║ Error" + rep(" ", 22) + "║   ▒",
      "▒ ║" + rep(" ", 28) + "║   ▒",
      "▒ ║ Could not create directory ║   ▒",
      "▒ ╚" + rep("═", 28) + "╝   ▒",
      "▒▒▒" + rep(" ", 32) + "▒",
      rep("▒", 36),
  };
  std::vector<std::string> attrs = {
      rep("g", 36),
      "g" + rep("b", 32) + "ggg",
      "gbbbWWWWW" + rep("b", 24) + "ssg",
      "g" + rep("b", 32) + "ssg",
      "gbbb" + rep("W", 26) + "bbbssg",
      "g" + rep("b", 32) + "ssg",
      "ggg" + rep("s", 32) + "g",
      rep("g", 36),
  };
  expect_picture(screen_cells, 23, 9, chars, attrs, box_legend(), "Error box");
  // The drawing reached the display, and it hid the text cursor at the top left.
  EXPECT_EQ(0, std::memcmp(headless_cells(), screen_cells, sizeof screen_cells));
  EXPECT_FALSE(headless_cursor_visible());
  EXPECT_EQ(headless_cursor_col(), 0);
  EXPECT_EQ(headless_cursor_row(), 0);

  // Erasing paints the footprint (columns 24 to 57, rows 10 to 15) with the background.
  put_cell(23, 12, 'L', 0x4F);
  put_cell(58, 12, 'R', 0x4F);
  dialog_erase(d);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      uint16_t want = (c == 23 && r == 12) ? 0x4F4C : (c == 58 && r == 12) ? 0x4F52 : 0x08B1;
      ASSERT_EQ(screen_cells[r * 80 + c], want) << "(" << c << "," << r << ")";
    }
  dialog_destroy(d);
}

// A box 78 wide: its footprint's cells beyond column 79 continue at the start of the next row.
TEST_F(Boxes, WideBoxRunsOnIntoTheNextRow) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, rep("x", 74).c_str());
  dialog_draw(d);
  ASSERT_EQ(d->width, 78);
  ASSERT_EQ(d->x, 1);
  ASSERT_EQ(d->y, 11);
  std::vector<std::string> chars = {
      rep("▒", 80),
      " ╔" + rep("═", 76) + "╗ ",
      " ║ " + rep("x", 74) + " ║ ",
      " ╚" + rep("═", 76) + "╝ ",
      rep(" ", 80),
      "  " + rep("▒", 78),
  };
  std::vector<std::string> attrs = {
      rep("g", 80),
      rep("b", 80),
      "bbb" + rep("W", 74) + "bbb",
      rep("b", 80),
      rep("s", 80),
      "ss" + rep("g", 78),
  };
  expect_picture(screen_cells, 0, 10, chars, attrs, box_legend(), "78-column box");
  dialog_erase(d);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(screen_cells[i], 0x08B1) << "cell " << i;
  dialog_destroy(d);
}

TEST_F(Boxes, EmptyDialogIsTwoByTwoCornersOnly) {
  Dialog* d = dialog_create(-1, -1);
  dialog_draw(d);
  EXPECT_EQ(d->x, 39);
  EXPECT_EQ(d->y, 11);
  expect_picture(screen_cells, 37, 10,
                 {"▒▒▒▒▒▒▒", "▒ ╔╗ ▒▒", "▒ ╚╝   ", "▒▒▒    ", "▒▒▒▒▒▒▒"},
                 {"ggggggg", "gbbbbgg", "gbbbbss", "gggssss", "ggggggg"}, box_legend(), "2 x 2 box");
  dialog_destroy(d);
}

// Size and position: the layout rule grows the box item by item; centring truncates, so an
// odd width leaves the extra column on the right; a given position is kept.
TEST_F(Boxes, LayoutAndPlacement) {
  struct Item {
    char kind;  // 'T' text, 'B' button, 'D' default button, 'I' input of length n
    const char* text;
    int n;
  };
  struct Case {
    const char* what;
    int x, y;
    std::vector<Item> items;
    std::vector<int> rows;
    int width, height, at_x, at_y, focus;
  };
  static char buf[8][64];
  const std::vector<Case> cases = {
      {.what = "Error box", .x = -1, .y = -1,
       .items = {{'T', "Error", 0}, {'T', "", 0}, {'T', "Could not create directory", 0}},
       .rows = {1, 2, 3}, .width = 30, .height = 5, .at_x = 25, .at_y = 10, .focus = 0},
      {.what = "question", .x = -1, .y = -1,
       .items = {{'T', "Question", 0}, {'D', "Yes", 0}, {'B', "No", 0}}, .rows = {1, 3, 4},
       .width = 12, .height = 6, .at_x = 34, .at_y = 9, .focus = 0},
      {.what = "text after a button", .x = -1, .y = -1,
       .items = {{'B', "Ok", 0}, {'T', "after", 0}}, .rows = {1, 3}, .width = 10, .height = 5,
       .at_x = 35, .at_y = 10, .focus = 0},
      {.what = "install directory", .x = -1, .y = -1,
       .items = {{'T', "Install directory:", 0}, {'I', nullptr, 51}, {'D', "Ok", 0}, {'B', "Cancel", 0}},
       .rows = {1, 3, 5, 6}, .width = 57, .height = 8, .at_x = 11, .at_y = 8, .focus = 1},
      {.what = "two fields", .x = -1, .y = -1, .items = {{'I', nullptr, 5}, {'I', nullptr, 5}},
       .rows = {1, 2}, .width = 11, .height = 4, .at_x = 34, .at_y = 10, .focus = 0},
      {.what = "kinds alternating", .x = -1, .y = -1,
       .items = {{'B', "A", 0}, {'I', nullptr, 3}, {'D', "B", 0}}, .rows = {1, 3, 5}, .width = 9,
       .height = 7, .at_x = 35, .at_y = 9, .focus = 2},
      {.what = "odd width 35", .x = -1, .y = -1,
       .items = {{'T', "Install has not been completed.", 0}}, .rows = {1}, .width = 35,
       .height = 3, .at_x = 22, .at_y = 11, .focus = 0},
      {.what = "71-character line", .x = -1, .y = -1, .items = {{'T', "", 0}, {'T', nullptr, 71}},
       .rows = {1, 2}, .width = 75, .height = 4, .at_x = 2, .at_y = 10, .focus = 0},
      {.what = "given position", .x = 3, .y = 4, .items = {{'T', "Here", 0}, {'B', "Go", 0}},
       .rows = {1, 3}, .width = 10, .height = 5, .at_x = 3, .at_y = 4, .focus = 0},
      {.what = "given column, centred row", .x = 5, .y = -1, .items = {{'T', "Here", 0}},
       .rows = {1}, .width = 8, .height = 3, .at_x = 5, .at_y = 11, .focus = 0},
  };
  for (const Case& c : cases) {
    Dialog* d = dialog_create(c.x, c.y);
    std::vector<DialogItem*> added;
    int bufs = 0;
    std::string long_line(71, 'y');
    for (const Item& it : c.items) {
      if (it.kind == 'T') added.push_back(dialog_add_text(d, it.text ? it.text : long_line.c_str()));
      if (it.kind == 'B') added.push_back(dialog_add_button(d, it.text, 7, BUTTON_NORMAL));
      if (it.kind == 'D') added.push_back(dialog_add_button(d, it.text, 7, BUTTON_DEFAULT));
      if (it.kind == 'I') {
        buf[bufs][0] = '\0';
        added.push_back(dialog_add_input(d, buf[bufs++], it.n));
      }
    }
    std::vector<int> rows;
    for (DialogItem* it = d->items; it; it = it->next) rows.push_back(it->row);
    EXPECT_EQ(rows, c.rows) << c.what;
    for (size_t i = 0; i < added.size(); ++i) ASSERT_NE(added[i], nullptr) << c.what;
    EXPECT_EQ(d->width, c.width) << c.what;
    EXPECT_EQ(d->height, c.height) << c.what;
    EXPECT_EQ(d->focus, c.focus) << c.what;
    EXPECT_EQ(d->x, c.x) << c.what << ": nothing is placed before the first draw";
    dialog_draw(d);
    EXPECT_EQ(d->x, c.at_x) << c.what;
    EXPECT_EQ(d->y, c.at_y) << c.what;
    std::vector<uint16_t> first(screen_cells, screen_cells + 2000);
    dialog_draw(d);
    EXPECT_EQ(d->x, c.at_x) << c.what << ": a second draw does not move it";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), screen_cells)) << c.what << ": same picture";
    dialog_erase(d);
    dialog_destroy(d);
  }
}

// Every operation takes a null dialog and does nothing; a null text or label, a null buffer
// and a length below 1 add nothing and leave the dialog as it was.
TEST_F(Boxes, NullsAndRefusedItems) {
  char buf[8] = "abc";
  std::vector<uint16_t> before(screen_cells, screen_cells + 2000);
  EXPECT_EQ(dialog_add_text(nullptr, "x"), nullptr);
  EXPECT_EQ(dialog_add_button(nullptr, "x", 1, 0), nullptr);
  EXPECT_EQ(dialog_add_input(nullptr, buf, 5), nullptr);
  dialog_draw(nullptr);
  dialog_draw_item(nullptr, nullptr, 0);
  dialog_erase(nullptr);
  dialog_destroy(nullptr);
  // No button was chosen, so the answer is none of them (not the 0 of a "No"); no wait
  // happens: the script is empty.
  EXPECT_EQ(dialog_run(nullptr), DIALOG_NO_BUTTON);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), screen_cells));

  Dialog* d = dialog_create(-1, -1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 2);
  EXPECT_EQ(d->height, 2);
  EXPECT_EQ(d->attr, 0x17u);
  EXPECT_EQ(d->focus, 0);
  dialog_add_text(d, "one");
  EXPECT_EQ(dialog_add_text(d, nullptr), nullptr);
  EXPECT_EQ(dialog_add_button(d, nullptr, 1, BUTTON_DEFAULT), nullptr);
  EXPECT_EQ(dialog_add_input(d, nullptr, 5), nullptr);
  EXPECT_EQ(dialog_add_input(d, buf, 0), nullptr);
  EXPECT_EQ(dialog_add_input(d, buf, -3), nullptr);
  EXPECT_EQ(d->width, 7);
  EXPECT_EQ(d->height, 3);
  EXPECT_EQ(d->focus, 0);
  ASSERT_NE(d->items, nullptr);
  EXPECT_EQ(d->items->next, nullptr);
  dialog_draw_item(d, nullptr, 1);
  dialog_destroy(d);
}

// Text copies are private; an input field's buffer is the caller's and survives the dialog.
TEST_F(Boxes, ItemsOwnTheirTextsButNotTheFieldBuffer) {
  char label[] = "Label";
  char text[] = "Text";
  char buf[16] = "C:\\GAMES";
  Dialog* d = dialog_create(-1, -1);
  DialogItem* t = dialog_add_text(d, text);
  DialogItem* b = dialog_add_button(d, label, 3, BUTTON_NORMAL);
  DialogItem* in = dialog_add_input(d, buf, 12);
  ASSERT_TRUE(t && b && in);
  EXPECT_NE(t->text, text);
  EXPECT_NE(b->text, label);
  EXPECT_EQ(in->text, buf);
  EXPECT_EQ(t->kind, ITEM_TEXT);
  EXPECT_EQ(t->col, 2);
  EXPECT_EQ(t->attr, 0x1Fu);
  EXPECT_EQ(b->kind, ITEM_BUTTON);
  EXPECT_EQ(b->col, -1);
  EXPECT_EQ(in->kind, ITEM_INPUT);
  EXPECT_EQ(in->col, 2);
  EXPECT_EQ(in->attr, 0x30u);
  EXPECT_EQ(reinterpret_cast<InputItem*>(in)->max_len, 12);
  std::strcpy(label, "XXXXX");
  std::strcpy(text, "YYYY");
  EXPECT_STREQ(t->text, "Text");
  EXPECT_STREQ(b->text, "Label");
  dialog_destroy(d);
  EXPECT_STREQ(buf, "C:\\GAMES");
}

// Buttons by style: the four attributes, value and disabled flag, and how each state draws.
TEST_F(Boxes, ButtonStylesAndStates) {
  struct Case {
    int style;
    int disabled;
  };
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 1}}) {
    Dialog* d = dialog_create(-1, -1);
    dialog_add_text(d, "Pick one");
    DialogItem* it = dialog_add_button(d, "Go", 42 + c.style, c.style);
    ASSERT_NE(it, nullptr);
    ButtonItem* b = reinterpret_cast<ButtonItem*>(it);
    EXPECT_EQ(b->value, 42 + c.style);
    EXPECT_EQ(b->disabled != 0, c.disabled != 0) << "style " << c.style;
    EXPECT_EQ(b->base.attr, 0x17u);
    EXPECT_EQ(b->attrs_rest[0], 0x4Fu);
    EXPECT_EQ(b->attrs_rest[1], 0x10u);
    EXPECT_EQ(b->attrs_rest[2], 0x40u);
    dialog_draw(d);
    // Width 12 at x 34: the bar spans columns 35 to 44, "Go" at column 34 + 5.
    ASSERT_EQ(d->width, 12);
    ASSERT_EQ(d->x, 34);
    int row = d->y + it->row;
    const char legend_by_state[4] = {'b', 'R', 'd', 'D'};
    // First as dialog_draw left it, then drawn in each state (out-of-range states clamp).
    const int states[] = {c.disabled ? 2 : 0, 0, 1, 2, 3, 7, -2};
    for (int k = 0; k < 7; ++k) {
      int state = states[k];
      if (k > 0) dialog_draw_item(d, it, state);
      int shown = state < 0 ? 0 : state > 3 ? 3 : state;
      std::string a(1, 'b');
      a += std::string(10, legend_by_state[shown]);
      a += 'b';
      expect_picture(screen_cells, 34, row, {"║    Go    ║"}, {a}, box_legend(),
                     "style " + std::to_string(c.style) + " state " + std::to_string(state));
    }
    dialog_destroy(d);
  }
}

// Only style 1 moves the start focus: to the number of focusable items before the button (the
// field counts); the last such button wins.
TEST_F(Boxes, DefaultStyleSetsTheStartFocus) {
  struct Case {
    std::vector<int> styles;
    int focus;
  };
  const Case cases[] = {
      {{0, 0, 1}, 3}, {{1, 0, 0}, 1}, {{0, 1, 0}, 2}, {{0, 3}, 0}, {{0, 2}, 0},
      {{0, 1, 1}, 3}, {{0, 4}, 0}, {{0, -1}, 0},
  };
  for (const Case& c : cases) {
    Dialog* d = dialog_create(-1, -1);
    dialog_add_text(d, "Which?");
    char buf[4] = "";
    dialog_add_input(d, buf, 3);
    for (int st : c.styles) dialog_add_button(d, "B", 1, st);
    EXPECT_EQ(d->focus, c.focus) << testing::PrintToString(c.styles);
    dialog_destroy(d);
  }
}

// A fixed column for the label instead of centring.
TEST_F(Boxes, ButtonWithFixedLabelColumn) {
  Dialog* d = dialog_create(10, 5);
  dialog_add_text(d, "A longer line of text");
  DialogItem* it = dialog_add_button(d, "Go", 1, 0);
  it->col = 3;
  dialog_draw(d);
  // Width 25: bar columns 11 to 33, label at column 13.
  expect_picture(screen_cells, 10, 8, {"║  Go" + rep(" ", 19) + "║"}, {"b" + rep("b", 23) + "b"}, box_legend());
  dialog_destroy(d);
}

// ---- dialog runs ----

struct Step {
  char kind;  // 'k' key, 'm' mouse (buttons, col, row)
  int a, b, c;
};
Step key(int k) { return {'k', k, 0, 0}; }
Step mouse(int buttons, int col, int row) { return {'m', buttons, col, row}; }
[[maybe_unused]] Step leave() { return {'l', 0, 0, 0}; }  // the wait reports a request to leave

void script(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (s.kind == 'k')
      headless_script_key(s.a);
    else if (s.kind == 'l')
      headless_script_leave();
    else
      headless_script_mouse(s.a, s.b, s.c);
  }
}

// The install sequence's question: two text lines and "Yes" (1, default) over "No" (0).
// 35 x 7 at (22, 9); "Yes" on row 13, "No" on row 14, bars in columns 23 to 55.
Dialog* yes_no() {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Install has not been completed.");
  dialog_add_text(d, "Exit anyway?");
  dialog_add_button(d, "Yes", 1, BUTTON_DEFAULT);
  dialog_add_button(d, "No", 0, BUTTON_NORMAL);
  return d;
}

class Runs : public HeadlessScreen {};

TEST_F(Runs, YesNoAnswers) {
  const int L = MOUSE_LEFT, R = MOUSE_RIGHT;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int result, focus;
  };
  const std::vector<Case> cases = {
      {.what = "Enter", .steps = {key(KEY_ENTER)}, .result = 1, .focus = 0},
      {.what = "Down, Enter", .steps = {key(KEY_DOWN), key(KEY_ENTER)}, .result = 0, .focus = 1},
      {.what = "Down, Down, Enter wraps", .steps = {key(KEY_DOWN), key(KEY_DOWN), key(KEY_ENTER)},
       .result = 1, .focus = 0},
      {.what = "Up from Yes wraps to No", .steps = {key(KEY_UP), key(KEY_ENTER)}, .result = 0,
       .focus = 1},
      {.what = "Escape", .steps = {key(KEY_ESCAPE)}, .result = 0, .focus = 0},
      {.what = "Escape after moving keeps the focus", .steps = {key(KEY_DOWN), key(KEY_ESCAPE)},
       .result = 0, .focus = 0},
      {.what = "right click anywhere", .steps = {mouse(R, 3, 2), mouse(0, 3, 2)}, .result = 0,
       .focus = 0},
      {.what = "right release over a button", .steps = {mouse(R, 30, 14), mouse(0, 30, 14)},
       .result = 0, .focus = 0},
      {.what = "keys without effect on a button",
       .steps = {key(KEY_TAB), key('a'), key(K_LEFT), key(K_RIGHT), key(KEY_BACKSPACE), key(K_HOME), key(KEY_ENTER)},
       .result = 1, .focus = 0},
      {.what = "press No, move to Yes, release",
       .steps = {mouse(L, 30, 14), mouse(L, 30, 13), mouse(0, 30, 13)}, .result = 1, .focus = 0},
      {.what = "press Yes, move to No, release",
       .steps = {mouse(L, 40, 13), mouse(L, 41, 14), mouse(0, 41, 14)}, .result = 0, .focus = 1},
      {.what = "click No", .steps = {mouse(L, 38, 14), mouse(0, 38, 14)}, .result = 0, .focus = 1},
      {.what = "click at the ends of the No bar", .steps = {mouse(L, 23, 14), mouse(0, 55, 14)},
       .result = 0, .focus = 1},
      {.what = "press No, release on a text line: nothing, No keeps the focus",
       .steps = {mouse(L, 30, 14), mouse(L, 30, 10), mouse(0, 30, 10), key(KEY_ENTER)},
       .result = 0, .focus = 1},
      {.what = "release on frame, margin and shadow of the No row does nothing",
       .steps = {mouse(L, 22, 14), mouse(0, 22, 14), mouse(L, 56, 14), mouse(0, 56, 14), mouse(L, 21, 14),
        mouse(0, 21, 14), mouse(L, 57, 14), mouse(0, 57, 14), mouse(L, 58, 14), mouse(0, 58, 14),
        mouse(L, 30, 15), mouse(0, 30, 15), mouse(L, 30, 16), mouse(0, 30, 16), key(KEY_ENTER)},
       .result = 1, .focus = 0},
      {.what = "middle button does nothing",
       .steps = {mouse(4, 30, 14), mouse(0, 30, 14), key(KEY_ENTER)}, .result = 1, .focus = 0},
  };
  for (const Case& c : cases) {
    restart();
    Dialog* d = yes_no();
    script(c.steps);
    EXPECT_EQ(dialog_run(d), c.result) << c.what;
    EXPECT_EQ(d->focus, c.focus) << c.what;
    EXPECT_EQ(headless_steps_left(), 0) << c.what;
    // Erased on return: all background again, in the text memory and on the display.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(screen_cells[i], 0x08B1) << c.what << " cell " << i;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(headless_cells()[i], 0x08B1) << c.what << " shown cell " << i;
    dialog_destroy(d);
  }
}

// What the run shows: "Yes" focused as a white-on-red bar, "No" as a plain bar; moving the
// focus swaps the two; keys without effect change nothing at all.
TEST_F(Runs, YesNoPictures) {
  Dialog* d = yes_no();
  script({key(KEY_TAB), key('q'), key(KEY_DOWN), key(KEY_UP), key(KEY_ENTER)});
  EXPECT_EQ(dialog_run(d), 1);
  ASSERT_EQ(snaps().size(), 5u);
  // Columns 22 to 56, rows 10 to 15.
  std::vector<std::string> chars = {
      "║ Install has not been completed. ║",
      "║ Exit anyway?" + rep(" ", 20) + "║",
      "║" + rep(" ", 33) + "║",
      "║" + rep(" ", 15) + "Yes" + rep(" ", 15) + "║",
      "║" + rep(" ", 15) + "No" + rep(" ", 16) + "║",
      "╚" + rep("═", 33) + "╝",
  };
  std::vector<std::string> yes_focused = {
      "bb" + rep("W", 31) + "bb", "bb" + rep("W", 12) + rep("b", 21), rep("b", 35),
      "b" + rep("R", 33) + "b", rep("b", 35), rep("b", 35),
  };
  std::vector<std::string> no_focused = yes_focused;
  std::swap(no_focused[3], no_focused[4]);
  expect_picture(snaps()[0].cells.data(), 22, 10, chars, yes_focused, box_legend(), "start");
  EXPECT_FALSE(snaps()[0].cursor_visible);
  EXPECT_EQ(snaps()[1].cells, snaps()[0].cells) << "Tab changes nothing";
  EXPECT_EQ(snaps()[2].cells, snaps()[0].cells) << "a letter changes nothing";
  expect_picture(snaps()[3].cells.data(), 22, 10, chars, no_focused, box_legend(), "after Down");
  expect_picture(snaps()[4].cells.data(), 22, 10, chars, yes_focused, box_legend(), "after Up");
  dialog_destroy(d);
}

// The chosen button's number is kept: a second run starts on it.
TEST_F(Runs, SecondRunStartsOnTheChosenButton) {
  Dialog* d = yes_no();
  script({key(KEY_DOWN), key(KEY_ENTER)});
  EXPECT_EQ(dialog_run(d), 0);
  EXPECT_EQ(d->focus, 1);
  snaps().clear();
  script({key(KEY_ENTER)});
  EXPECT_EQ(dialog_run(d), 0);
  ASSERT_EQ(snaps().size(), 1u);
  EXPECT_EQ(snaps()[0].at(30, 14) >> 8, 0x4F);
  EXPECT_EQ(snaps()[0].at(30, 13) >> 8, 0x17);
  dialog_destroy(d);
}

// Message boxes: only text lines.
TEST_F(Runs, MessageBoxConfirmOrCancel) {
  const int L = MOUSE_LEFT, R = MOUSE_RIGHT;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int result;
  };
  const std::vector<Case> cases = {
      {"Enter", {key(KEY_ENTER)}, -1},
      {"Escape", {key(KEY_ESCAPE)}, 0},
      {"left click far away", {mouse(L, 0, 0), mouse(0, 0, 0)}, -1},
      {"left press held, then released elsewhere", {mouse(L, 30, 12), mouse(L, 70, 20), mouse(0, 79, 24)}, -1},
      {"right click", {mouse(R, 30, 12), mouse(0, 30, 12)}, 0},
      {"Up, Down, letters, Tab, then Enter",
       {key(KEY_UP), key(KEY_DOWN), key('x'), key(KEY_TAB), key(KEY_BACKSPACE), key(KEY_ENTER)}, -1},
  };
  for (const Case& c : cases) {
    restart();
    Dialog* d = dialog_create(-1, -1);
    dialog_add_text(d, "Error");
    dialog_add_text(d, "");
    dialog_add_text(d, "Could not create directory");
    script(c.steps);
    EXPECT_EQ(dialog_run(d), c.result) << c.what;
    EXPECT_EQ(headless_steps_left(), 0) << c.what << ": ends on the last step, not before";
    for (size_t i = 1; i < snaps().size(); ++i)
      EXPECT_EQ(snaps()[i].cells, snaps()[0].cells) << c.what << ": nothing visible changes";
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(screen_cells[i], 0x08B1) << c.what;
    dialog_destroy(d);
  }
}

// A disabled button takes the focus (black on red) but Enter and clicks on it do nothing.
TEST_F(Runs, DisabledButtonCanBeFocusedNotChosen) {
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Pick one of these");
  DialogItem* gone = dialog_add_button(d, "Gone", 4, BUTTON_DISABLED);
  DialogItem* here = dialog_add_button(d, "Here", 5, BUTTON_NORMAL);
  // 21 x 6 at (29, 9): "Gone" on row 12, "Here" on row 13.
  script({key(KEY_ENTER), mouse(MOUSE_LEFT, 35, 12), mouse(0, 35, 12), key(KEY_DOWN), key(KEY_ENTER)});
  EXPECT_EQ(dialog_run(d), 5);
  ASSERT_EQ(snaps().size(), 5u);
  ASSERT_EQ(d->y + gone->row, 12);
  ASSERT_EQ(d->y + here->row, 13);
  EXPECT_EQ(snaps()[0].at(35, 12) >> 8, 0x40) << "focused disabled";
  EXPECT_EQ(snaps()[0].at(35, 13) >> 8, 0x17);
  EXPECT_EQ(snaps()[1].cells, snaps()[0].cells) << "Enter on the disabled button";
  EXPECT_EQ(snaps()[3].cells, snaps()[0].cells) << "a click on it";
  EXPECT_EQ(snaps()[4].at(35, 12) >> 8, 0x10) << "disabled without focus";
  EXPECT_EQ(snaps()[4].at(35, 13) >> 8, 0x4F);
  EXPECT_EQ(d->focus, 1);
  dialog_destroy(d);
}

// Keys typed before the dialog appeared are thrown away.
TEST_F(Runs, KeysTypedBeforeTheDialogAreDiscarded) {
  kbd_feed_scan_code(0x01);  // Escape pressed
  kbd_feed_scan_code(0x81);  // and released
  ASSERT_NE(kbd_peek(), 0);
  Dialog* d = yes_no();
  script({key(KEY_ENTER)});
  EXPECT_EQ(dialog_run(d), 1);
  dialog_destroy(d);
}

// Holding the left button over a button waits for input instead of spinning: every pass that
// changes nothing goes through the idle wait.
TEST_F(Runs, HeldButtonWaitsForInput) {
  Dialog* d = yes_no();
  script({mouse(MOUSE_LEFT, 30, 14), mouse(MOUSE_LEFT, 31, 14), mouse(MOUSE_LEFT, 32, 14), mouse(0, 32, 14)});
  EXPECT_EQ(dialog_run(d), 0);
  EXPECT_EQ(snaps().size(), 4u);
  dialog_destroy(d);
}

// Without a mouse the dialog belongs to the keyboard.
TEST_F(Runs, WithoutMouse) {
  restart(0);
  Dialog* d = yes_no();
  script({mouse(MOUSE_LEFT, 30, 14), mouse(0, 30, 14), mouse(MOUSE_RIGHT, 30, 14), mouse(0, 30, 14), key(KEY_ENTER)});
  EXPECT_EQ(dialog_run(d), 1);
  dialog_destroy(d);
}

// A binding whose wait reports nothing (the DOS one has only input_wait) still drives a
// dialog: the idle wait calls it and reports input.
TEST_F(Runs, BindingWithoutTheLeaveReport) {
  static int plain_waits;
  plain_waits = 0;
  PlatformBinding plain = *headless_binding();
  plain.input_wait = [] {
    ++plain_waits;
    headless_binding()->input_wait_or_leave();
  };
  plain.input_wait_or_leave = nullptr;
  platform_bind(&plain);
  Dialog* d = yes_no();
  script({key(KEY_DOWN), mouse(MOUSE_LEFT, 30, 13), mouse(MOUSE_LEFT, 31, 13), mouse(0, 31, 13)});
  EXPECT_EQ(dialog_run(d), 1);
  EXPECT_EQ(plain_waits, 4);
  EXPECT_EQ(headless_steps_left(), 0);
  script({key(KEY_ENTER)});
  EXPECT_EQ(platform_idle_wait(), PLATFORM_WAIT_INPUT);
  EXPECT_EQ(plain_waits, 5);
  dialog_destroy(d);
  platform_bind(headless_binding());
}

// It needs a forked child, which the Windows build of the suite does not have.
#ifndef _WIN32
// A wait that reports a request to leave (Esc twice while the window is too small) ends the
// run from inside the dialog loop, the normal way: the fatal handler with no message and
// code 0. Every wait of the loop counts: after a key, while a button is held, at the start.
TEST_F(Runs, RequestToLeaveEndsTheRun) {
  const int L = MOUSE_LEFT;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"at the first wait", {leave()}},
      {"after moving the focus", {key(KEY_DOWN), leave()}},
      {"while the button is held over the focused item", {mouse(L, 40, 13), leave()}},
      {"while the button is held over the other item", {mouse(L, 40, 14), mouse(L, 41, 14), leave()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult r = run_in_child([&] {
      set_fatal_handler([](const char* message, int code) {
        con_puts(CON_OUT, message ? message : "(no message)");
        con_flush(CON_OUT);
        _exit(code == 0 ? 40 : 41);
      });
      restart();
      Dialog* d = yes_no();
      script(c.steps);
      dialog_run(d);
      con_puts(CON_OUT, "carried on");
      con_flush(CON_OUT);
      _exit(42);
    });
    EXPECT_EQ(r.exit_code, 40) << r.err;
    EXPECT_EQ(r.out, "(no message)");
  }
}
#endif

// A box or item that cannot get its memory ends the program with the out-of-memory message,
// like every other allocation, instead of quietly giving a box that answers "No".
// It needs a forked child, which the Windows build of the suite does not have.
#ifndef _WIN32
TEST(BoxesOutOfMemory, EveryAllocationEndsTheProgram) {
  struct Case {
    const char* what;
    void (*build)(Dialog* existing);
  } cases[] = {
      {"dialog_create", [](Dialog*) { dialog_create(-1, -1); }},
      {"dialog_add_text", [](Dialog* d) { dialog_add_text(d, "line"); }},
      {"dialog_add_button", [](Dialog* d) { dialog_add_button(d, "Yes", 1, BUTTON_DEFAULT); }},
      {"dialog_add_input", [](Dialog* d) {
         static char buf[8] = "";
         dialog_add_input(d, buf, 5);
       }},
  };
  for (const Case& c : cases) {
    ChildResult r = run_in_child([&] {
      Dialog* d = dialog_create(-1, -1);
      static SystemServices starved;
      starved = system_services();
      starved.memory_alloc_zeroed = [](size_t) -> void* { return nullptr; };
      system_bind(&starved);
      c.build(d);
      con_puts(CON_OUT, "carried on");
    });
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, "\nFatal Error: Out of memory\n\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}
#endif

}  // namespace
