// The text input field: geometry, editing at the end of the text, focus and the cursor.
#include <cstring>
#include <string>
#include <vector>

#include "support/tui_fixture.h"
#include "tui/screen_testing.h"

namespace {

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The install-directory dialog: a text line, a 51-character field and "Ok" / "Cancel", both
// plain buttons. 57 x 8 at (11, 8): the field on row 11, "Ok" on row 13, "Cancel" on row 14.
struct DirDialog {
  char buf[52];
  Dialog* d;
  DialogItem* field;
  explicit DirDialog(const char* initial) {
    std::memset(buf, 0, sizeof buf);
    std::strncpy(buf, initial, 51);
    d = dialog_create(-1, -1);
    dialog_add_text(d, "Install directory:");
    field = dialog_add_input(d, buf, 51);
    dialog_add_button(d, "Ok", 1, BUTTON_NORMAL);
    dialog_add_button(d, "Cancel", 0, BUTTON_NORMAL);
  }
  ~DirDialog() { dialog_destroy(d); }
};

class Field : public HeadlessScreen {};

TEST_F(Field, InstallDirectoryDialogGeometryAndStart) {
  DirDialog dd("C:\\GAMES\\ORVANE");
  headless_script_key(KEY_ESCAPE);
  EXPECT_EQ(dialog_run(dd.d), 0);
  EXPECT_EQ(dd.d->x, 11);
  EXPECT_EQ(dd.d->y, 8);
  EXPECT_EQ(dd.d->width, 57);
  EXPECT_EQ(dd.d->height, 8);
  ASSERT_EQ(snaps().size(), 1u);
  const ScreenSnapshot& s = snaps()[0];
  // Columns 11 to 67, rows 9 to 14.
  std::vector<std::string> chars = {
      "║ Install directory:" + rep(" ", 36) + "║",
      "║" + rep(" ", 55) + "║",
      "║  C:\\GAMES\\ORVANE" + rep(" ", 38) + "║",
      "║" + rep(" ", 55) + "║",
      "║" + rep(" ", 26) + "Ok" + rep(" ", 27) + "║",
      "║" + rep(" ", 24) + "Cancel" + rep(" ", 25) + "║",
  };
  std::vector<std::string> attrs = {
      "bb" + rep("W", 18) + rep("b", 37),
      rep("b", 57),
      "bb" + rep("c", 53) + "bb",
      rep("b", 57),
      rep("b", 57),
      rep("b", 57),
  };
  expect_picture(s.cells.data(), 11, 9, chars, attrs, box_legend(), "install directory");
  // The field has the focus: the cursor stands after the text, visible; no button is red.
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_EQ(s.cursor_col, 14 + 15);
  EXPECT_EQ(s.cursor_row, 11);
  EXPECT_EQ(dd.d->focus, 0) << "a cancel leaves the focus";
  EXPECT_STREQ(dd.buf, "C:\\GAMES\\ORVANE");
}

// Editing: the script, what the run returns, the text left in the buffer, the focus after.
TEST_F(Field, EditingCases) {
  std::string full(51, 'a');
  struct Case {
    const char* what;
    std::string initial;
    std::vector<int> keys;
    int result;
    std::string text;
    int focus;
  };
  const std::vector<Case> cases = {
      {.what = "type, Enter to Ok, Enter", .initial = "C:\\",
       .keys = {'G', 'a', 'm', 'e', 's', KEY_ENTER, KEY_ENTER}, .result = 1, .text = "C:\\Games",
       .focus = 1},
      {.what = "path characters are all accepted", .initial = "",
       .keys = {'D', ':', '/', '\\', '.', '_', '-', '~', ' ', '9', KEY_ENTER, KEY_ENTER},
       .result = 1, .text = "D:/\\._-~ 9", .focus = 1},
      {.what = "Backspace removes the last character", .initial = "C:\\GAMES",
       .keys = {KEY_BACKSPACE, KEY_BACKSPACE, 'X', KEY_ENTER, KEY_ENTER}, .result = 1,
       .text = "C:\\GAMX", .focus = 1},
      {.what = "Backspace on an empty text changes nothing", .initial = "",
       .keys = {KEY_BACKSPACE, KEY_BACKSPACE, 'x', KEY_ENTER, KEY_ENTER}, .result = 1, .text = "x",
       .focus = 1},
      {.what = "a second Backspace after the last character changes nothing", .initial = "A",
       .keys = {KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER, KEY_ENTER}, .result = 1, .text = "",
       .focus = 1},
      {.what = "a full text ignores characters", .initial = full,
       .keys = {'Z', 'Y', KEY_ENTER, KEY_ENTER}, .result = 1, .text = full, .focus = 1},
      {.what = "full, Backspace, then one fits again", .initial = full,
       .keys = {'Z', KEY_BACKSPACE, 'Y', 'X', KEY_ENTER, KEY_ENTER}, .result = 1,
       .text = std::string(50, 'a') + "Y", .focus = 1},
      {.what = "Tab moves to Ok; Tab and letters there do nothing", .initial = "C:",
       .keys = {KEY_TAB, KEY_TAB, 'q', KEY_BACKSPACE, KEY_ENTER}, .result = 1, .text = "C:",
       .focus = 1},
      {.what = "Escape after typing keeps the text", .initial = "C:",
       .keys = {'\\', 'X', KEY_ESCAPE}, .result = 0, .text = "C:\\X", .focus = 0},
      {.what = "arrows and Home, End change nothing", .initial = "C:\\A",
       .keys = {K_LEFT, K_RIGHT, K_HOME, K_END, 'B', KEY_ENTER, KEY_ENTER}, .result = 1,
       .text = "C:\\AB", .focus = 1},
      {.what = "Up from the field wraps to Cancel", .initial = "C:", .keys = {KEY_UP, KEY_ENTER},
       .result = 0, .text = "C:", .focus = 2},
      {.what = "Down to Ok", .initial = "C:", .keys = {KEY_DOWN, KEY_ENTER}, .result = 1,
       .text = "C:", .focus = 1},
      {.what = "back to the field with Up, typing goes on", .initial = "C:",
       .keys = {KEY_ENTER, KEY_UP, 'Z', KEY_ENTER, KEY_DOWN, KEY_ENTER}, .result = 0,
       .text = "C:Z", .focus = 2},
  };
  for (const Case& c : cases) {
    restart();
    DirDialog dd(c.initial.c_str());
    for (int k : c.keys) headless_script_key(k);
    EXPECT_EQ(dialog_run(dd.d), c.result) << c.what;
    EXPECT_EQ(std::string(dd.buf), c.text) << c.what;
    EXPECT_EQ(dd.d->focus, c.focus) << c.what;
    EXPECT_EQ(headless_steps_left(), 0) << c.what;
  }
}

// The cursor after every key: after the text while the field has the focus, on the field's
// last blank when the text is full, hidden while a button has the focus.
TEST_F(Field, CursorFollowsTheText) {
  std::string fifty(50, 'b');
  DirDialog dd(fifty.c_str());
  for (int k : std::vector<int>{'c', 'd', K_LEFT, K_HOME, KEY_BACKSPACE, KEY_TAB, KEY_UP, KEY_ESCAPE}) headless_script_key(k);
  EXPECT_EQ(dialog_run(dd.d), 0);
  struct Want {
    bool visible;
    int col;
  };
  const Want wants[] = {{true, 64}, {true, 65}, {true, 65}, {true, 65}, {true, 65}, {true, 64}, {false, 0}, {true, 64}};
  ASSERT_EQ(snaps().size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(snaps()[i].cursor_visible, wants[i].visible) << "wait " << i;
    if (wants[i].visible) {
      EXPECT_EQ(snaps()[i].cursor_col, wants[i].col) << "wait " << i;
      EXPECT_EQ(snaps()[i].cursor_row, 11) << "wait " << i;
    }
  }
  // 'd' was ignored: the field held 51 characters after 'c'; Backspace took the 'c' back.
  EXPECT_EQ(std::string(dd.buf), fifty);
  EXPECT_EQ(snaps()[1].at(65, 11), 0x3020) << "last blank of the full field";
  EXPECT_EQ(snaps()[1].at(64, 11), 0x3063);
  EXPECT_EQ(snaps()[2].cells, snaps()[1].cells) << "a character on a full field changes nothing";
  EXPECT_EQ(snaps()[3].cells, snaps()[2].cells) << "Left changes nothing";
  EXPECT_EQ(snaps()[4].cells, snaps()[3].cells) << "Home changes nothing";
}

// Each accepted key redraws the field and nothing else.
TEST_F(Field, EditsRedrawOnlyTheField) {
  DirDialog dd("C:\\");
  for (int k : std::vector<int>{'x', KEY_BACKSPACE, KEY_BACKSPACE, KEY_ESCAPE}) headless_script_key(k);
  EXPECT_EQ(dialog_run(dd.d), 0);
  ASSERT_EQ(snaps().size(), 4u);
  struct Change {
    int col;
    uint16_t before, after;
  };
  const Change changes[] = {{17, 0x3020, 0x3078}, {17, 0x3078, 0x3020}, {16, 0x305C, 0x3020}};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 2000; ++i) {
      int col = i % 80, row = i / 80;
      if (row == 11 && col == changes[k].col) {
        EXPECT_EQ(snaps()[k].cells[i], changes[k].before) << "step " << k;
        EXPECT_EQ(snaps()[k + 1].cells[i], changes[k].after) << "step " << k;
      } else {
        ASSERT_EQ(snaps()[k].cells[i], snaps()[k + 1].cells[i]) << "step " << k << " cell (" << col << "," << row << ")";
      }
    }
  }
  EXPECT_STREQ(dd.buf, "C:");
}

// Running the same dialog again shows the text as last edited, the cursor after it.
TEST_F(Field, RunAgainShowsTheEditedText) {
  DirDialog dd("C:");
  headless_script_text("\\Q");
  headless_script_key(KEY_ESCAPE);
  EXPECT_EQ(dialog_run(dd.d), 0);
  snaps().clear();
  headless_script_key(KEY_ESCAPE);
  EXPECT_EQ(dialog_run(dd.d), 0);
  ASSERT_EQ(snaps().size(), 1u);
  expect_picture(snaps()[0].cells.data(), 13, 11, {" C:\\Q "}, {"cccccc"}, box_legend());
  EXPECT_EQ(snaps()[0].cursor_col, 18);
  EXPECT_TRUE(snaps()[0].cursor_visible);
}

// Enter in a field moves on to the next focusable item; in the last one it ends the run with
// -1 and keeps the field's number as the focus.
TEST_F(Field, EnterInTheLastFieldEndsTheRun) {
  struct Case {
    const char* what;
    int fields;
    bool button;
    std::vector<int> keys;
    int result, focus;
  };
  const std::vector<Case> cases = {
      {.what = "only a field", .fields = 1, .button = false, .keys = {'a', KEY_ENTER},
       .result = -1, .focus = 0},
      {.what = "two fields", .fields = 2, .button = false, .keys = {KEY_ENTER, 'b', KEY_ENTER},
       .result = -1, .focus = 1},
      {.what = "two fields and a button", .fields = 2, .button = true,
       .keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER}, .result = 9, .focus = 2},
      {.what = "Tab wraps from the last field to the first", .fields = 2, .button = false,
       .keys = {KEY_TAB, KEY_TAB, 'c', KEY_ENTER, KEY_ENTER}, .result = -1, .focus = 1},
  };
  for (const Case& c : cases) {
    restart();
    char bufs[2][11] = {};
    Dialog* d = dialog_create(-1, -1);
    dialog_add_text(d, "Name:");
    for (int i = 0; i < c.fields; ++i) dialog_add_input(d, bufs[i], 10);
    if (c.button) dialog_add_button(d, "Go", 9, BUTTON_NORMAL);
    for (int k : c.keys) headless_script_key(k);
    EXPECT_EQ(dialog_run(d), c.result) << c.what;
    EXPECT_EQ(d->focus, c.focus) << c.what;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(screen_cells[i], 0x08B1) << c.what << ": erased";
    std::string what = c.what;
    if (what == "only a field") {
      EXPECT_STREQ(bufs[0], "a");
    } else if (what == "two fields") {
      EXPECT_STREQ(bufs[1], "b");
    } else if (what == "Tab wraps from the last field to the first") {
      EXPECT_STREQ(bufs[0], "c");
    }
    dialog_destroy(d);
  }
}

// A field followed by a default button starts on the button, with the cursor hidden.
TEST_F(Field, DefaultButtonAfterAFieldTakesTheStartFocus) {
  char buf[11] = "abc";
  Dialog* d = dialog_create(-1, -1);
  dialog_add_input(d, buf, 10);
  dialog_add_button(d, "Go", 3, BUTTON_DEFAULT);
  EXPECT_EQ(d->focus, 1);
  headless_script_key('x');
  headless_script_key(KEY_ENTER);
  EXPECT_EQ(dialog_run(d), 3);
  ASSERT_EQ(snaps().size(), 2u);
  EXPECT_FALSE(snaps()[0].cursor_visible);
  EXPECT_STREQ(buf, "abc") << "a letter on the button does not reach the field";
  dialog_destroy(d);
}

// The mouse gives the field the focus strictly between columns x + 1 and x + width - 2 of its
// row, on a press or a release, and never chooses anything there.
TEST_F(Field, MouseFocusesTheField) {
  struct Case {
    const char* what;
    int col, row;
    bool focuses;
  };
  const Case cases[] = {
      {.what = "first cell of the field", .col = 13, .row = 11, .focuses = true}, {.what = "last cell of the field", .col = 65,
                                                  .row = 11, .focuses = true},
      {.what = "middle", .col = 40, .row = 11, .focuses = true},                   {.what = "margin column x + 1", .col = 12,
                                                   .row = 11, .focuses = false},
      {.what = "column x + width - 2", .col = 66, .row = 11, .focuses = false},    {.what = "frame", .col = 11, .row = 11,
                                                   .focuses = false},
      {.what = "row above", .col = 40, .row = 10, .focuses = false},               {.what = "row below", .col = 40, .row = 12,
                                                   .focuses = false},
  };
  for (const Case& c : cases) {
    restart();
    DirDialog dd("C:\\X");
    headless_script_key(KEY_DOWN);  // focus on Ok, cursor hidden
    headless_script_mouse(MOUSE_LEFT, c.col, c.row);
    headless_script_mouse(0, c.col, c.row);
    headless_script_key(KEY_ESCAPE);
    EXPECT_EQ(dialog_run(dd.d), 0) << c.what;
    ASSERT_EQ(snaps().size(), 4u) << c.what;
    EXPECT_FALSE(snaps()[1].cursor_visible) << c.what;
    EXPECT_EQ(snaps()[2].cursor_visible, c.focuses) << c.what << " (after the press)";
    EXPECT_EQ(snaps()[3].cursor_visible, c.focuses) << c.what << " (after the release)";
    if (c.focuses) {
      EXPECT_EQ(snaps()[3].cursor_col, 18) << c.what;
      EXPECT_EQ(snaps()[3].at(40, 13) >> 8, 0x17) << c.what << ": Ok lost the focus";
    } else {
      EXPECT_EQ(snaps()[3].at(40, 13) >> 8, 0x4F) << c.what << ": Ok keeps the focus";
    }
  }
}

}  // namespace
