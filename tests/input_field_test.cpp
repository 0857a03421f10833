// The text input field: geometry, editing at the end of the text, focus and the cursor.
#include <cstring>
#include <string>
#include <vector>

#include "support/tui_fixture.h"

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
      {"type, Enter to Ok, Enter", "C:\\", {'G', 'a', 'm', 'e', 's', KEY_ENTER, KEY_ENTER}, 1, "C:\\Games", 1},
      {"path characters are all accepted", "", {'D', ':', '/', '\\', '.', '_', '-', '~', ' ', '9', KEY_ENTER, KEY_ENTER},
       1, "D:/\\._-~ 9", 1},
      {"Backspace removes the last character", "C:\\GAMES", {KEY_BACKSPACE, KEY_BACKSPACE, 'X', KEY_ENTER, KEY_ENTER},
       1, "C:\\GAMX", 1},
      {"Backspace on an empty text changes nothing", "", {KEY_BACKSPACE, KEY_BACKSPACE, 'x', KEY_ENTER, KEY_ENTER}, 1,
       "x", 1},
      {"a second Backspace after the last character changes nothing", "A",
       {KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER, KEY_ENTER}, 1, "", 1},
      {"a full text ignores characters", full, {'Z', 'Y', KEY_ENTER, KEY_ENTER}, 1, full, 1},
      {"full, Backspace, then one fits again", full, {'Z', KEY_BACKSPACE, 'Y', 'X', KEY_ENTER, KEY_ENTER}, 1,
       std::string(50, 'a') + "Y", 1},
      {"Tab moves to Ok; Tab and letters there do nothing", "C:", {KEY_TAB, KEY_TAB, 'q', KEY_BACKSPACE, KEY_ENTER},
       1, "C:", 1},
      {"Escape after typing keeps the text", "C:", {'\\', 'X', KEY_ESCAPE}, 0, "C:\\X", 0},
      {"arrows and Home, End change nothing", "C:\\A", {K_LEFT, K_RIGHT, K_HOME, K_END, 'B', KEY_ENTER, KEY_ENTER}, 1,
       "C:\\AB", 1},
      {"Up from the field wraps to Cancel", "C:", {KEY_UP, KEY_ENTER}, 0, "C:", 2},
      {"Down to Ok", "C:", {KEY_DOWN, KEY_ENTER}, 1, "C:", 1},
      {"back to the field with Up, typing goes on", "C:", {KEY_ENTER, KEY_UP, 'Z', KEY_ENTER, KEY_DOWN, KEY_ENTER}, 0,
       "C:Z", 2},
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
      {"only a field", 1, false, {'a', KEY_ENTER}, -1, 0},
      {"two fields", 2, false, {KEY_ENTER, 'b', KEY_ENTER}, -1, 1},
      {"two fields and a button", 2, true, {KEY_ENTER, KEY_ENTER, KEY_ENTER}, 9, 2},
      {"Tab wraps from the last field to the first", 2, false, {KEY_TAB, KEY_TAB, 'c', KEY_ENTER, KEY_ENTER}, -1, 1},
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
      {"first cell of the field", 13, 11, true}, {"last cell of the field", 65, 11, true},
      {"middle", 40, 11, true},                   {"margin column x + 1", 12, 11, false},
      {"column x + width - 2", 66, 11, false},    {"frame", 11, 11, false},
      {"row above", 40, 10, false},               {"row below", 40, 12, false},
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
