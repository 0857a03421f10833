// The install-directory step inside whole headless runs: the dialog, the exit question, the
// creation question, both error boxes, and where the files land.
#include <gtest/gtest.h>

#include "support/install_harness.h"
#include "platform/files.h"
#include "support/faults.h"

namespace {

using namespace harness;

// The carriage returns matter: the installed file is compared byte for byte, so any line-end
// conversion would show.
const std::vector<uint8_t> README = bytes_of("Orvane demo\r\nread me first\r\n");

std::vector<TestMember> members() { return {{"readme.txt", README, {}, {}}}; }

// The screens from the directory dialog on, with runs of the same kind folded into one.
std::vector<std::string> folded_kinds(const Outcome& o, size_t skip) {
  // A run records a screen for each scripted step, so typing in the dialog yields many "directory"
  // screens in a row. Only neighbours are folded: directory, directory, create, directory becomes
  // directory, create, directory, and a return to the dialog stays visible.
  std::vector<std::string> out;
  std::vector<Box> boxes = boxes_of(o);
  for (size_t i = skip; i < boxes.size(); ++i) {
    std::string k = box_kind(boxes[i]);
    if (out.empty() || out.back() != k) out.push_back(k);
  }
  return out;
}

// The first box of a kind at or after screen from.
Box box_after(const Outcome& o, const std::string& kind, size_t from = 0) {
  std::vector<Box> boxes = boxes_of(o);
  for (size_t i = from; i < boxes.size(); ++i)
    if (box_kind(boxes[i]) == kind) return boxes[i];
  // With no such box the result is a default Box, so the caller's comparison of texts fails
  // instead of reading past the end.
  return {};
}

// The default of 15 is the length of "C:\Games\Orvane", the text the dialog starts with. Backspace
// is the way to empty the field because editing happens at the end of the text.
void clear_field(int n = 15) {
  for (int i = 0; i < n; ++i) headless_script_key(KEY_BACKSPACE);
}

// One row of the table below. Members with an initializer may be left out of a row; an empty
// before_run or check means there is nothing extra to do.
struct DirCase {
  const char* what;
  std::vector<std::string> existing = {};     // directories made under HOME first
  std::function<void()> script;               // after the three agreement screens
  std::function<void()> before_run = {};
  std::vector<std::string> screens;           // folded kinds from the directory dialog on
  std::string installed_in;                   // "" = nothing installed; "~/x" under HOME, else under the work dir
  std::vector<std::string> made = {};         // directories that must exist afterwards
  std::vector<std::string> not_made = {};     // ... and must not
  std::function<void(const Outcome&)> check = {};
};

// Turns a path of the table into a real one: "~/Games" drops the tilde but keeps the slash and
// gives home + "/Games", while "rel/sub" gives work + "/rel/sub".
std::string resolve(const Outcome& o, const std::string& p) {
  if (p.rfind("~/", 0) == 0) return o.home + p.substr(1);
  return o.work + "/" + p;
}

TEST(InstallDirectory, EveryPathOfTheDialogAndTheQuestions) {
  const std::vector<DirCase> cases = {
      {.what = "the default exists: no question", .existing = {"Games/Orvane"},
       .script = [] { keys({KEY_ENTER, KEY_ENTER, KEY_ENTER}); },
       .screens = {"directory", "complete"}, .installed_in = "~/Games/Orvane"},
      {.what = "the default and its parent are missing: Yes creates both",
       .script = [] { keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER}); },
       .screens = {"directory", "create", "complete"}, .installed_in = "~/Games/Orvane",
       .made = {"~/Games", "~/Games/Orvane"},
       .check = [](const Outcome& o) {
         Box q = box_after(o, "create");
         EXPECT_EQ(q.texts, (std::vector<std::string>{"The directory", "C:\\Games\\Orvane",
                                                      "does not exist.  Create it?"}));
         EXPECT_EQ(q.buttons, (std::vector<std::string>{"Yes", "No"}));
         // Yes has the focus from the start, which is why a plain Enter in the scripts creates the
         // directory.
         EXPECT_EQ(q.focused, 0);
       }},
      {.what = "a typed directory three levels deep",
       .script = [] {
         clear_field();
         // Both kinds of slash are mixed on purpose; each must separate directories, and C: must
         // lead to the home directory.
         headless_script_text("C:\\Inst/Deep\\Dir");
         // The four Enters move from the field to Ok, press Ok, answer Yes and dismiss the
         // completion box. When the directory exists already, three are enough because the
         // question is not asked.
         keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
       },
       .screens = {"directory", "create", "complete"}, .installed_in = "~/Inst/Deep/Dir",
       .made = {"~/Inst", "~/Inst/Deep"}, .not_made = {"~/Games"}},
      {.what = "a relative directory is made below the current one",
       .script = [] {
         clear_field();
         // Without a drive the path starts at the work directory, so the row also demands that no
         // "rel" appears under home.
         headless_script_text("rel\\sub");
         keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
       },
       .screens = {"directory", "create", "complete"}, .installed_in = "rel/sub", .made = {"rel"},
       .not_made = {"~/rel", "~/Games"}},
      {.what = "No to the question discards the typed text; then leaving",
       .script = [] {
         clear_field();
         headless_script_text("C:\\Other");
         // Two Enters bring up the question, Down and Enter choose No, Escape in the rebuilt
         // dialog asks about leaving, and the last Enter says Yes.
         keys({KEY_ENTER, KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ESCAPE, KEY_ENTER});
       },
       .screens = {"directory", "create", "directory", "confirm"}, .installed_in = "",
       .not_made = {"~/Other", "~/Games"},
       .check = [](const Outcome& o) {
         // The rebuilt dialog offers the default again, with the cursor after it.
         std::vector<Box> boxes = boxes_of(o);
         size_t i = 0;
         while (i < boxes.size() && box_kind(boxes[i]) != "create") ++i;
         // These boxes are not folded: i is the question with Yes focused, i + 1 the same question
         // after Down, and i + 2 the rebuilt dialog. The check on the size comes before these
         // accesses.
         ASSERT_LT(i + 2, boxes.size());
         EXPECT_EQ(box_kind(boxes[i + 2]), "directory");
         EXPECT_EQ(boxes[i + 2].input, "C:\\Games\\Orvane");
         EXPECT_EQ(o.screens[i + 2].cursor_col, 14 + 15);
         EXPECT_TRUE(o.screens[i + 2].cursor_visible);
       }},
      {.what = "Esc to the question counts as No",
       .script = [] { keys({KEY_ENTER, KEY_ENTER, KEY_ESCAPE, KEY_ESCAPE, KEY_ENTER}); },
       .screens = {"directory", "create", "directory", "confirm"}, .installed_in = "",
       .not_made = {"~/Games"}},
      {.what = "No to the exit question keeps the text and the focus on Cancel; Esc there is No too",
       .script = [] {
         // The field starts with the focus and the cursor at its end, so the X is appended to the
         // default text.
         headless_script_text("X");
         keys({KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ENTER,  // Cancel, then No
               KEY_ESCAPE, KEY_ESCAPE,                              // Esc, then Esc (No)
               KEY_UP, KEY_ENTER, KEY_ENTER, KEY_ENTER});           // Ok, Yes, done
       },
       .screens = {"directory", "confirm", "directory", "confirm", "directory", "create", "complete"},
       .installed_in = "~/Games/OrvaneX", .not_made = {"~/Games/Orvane"},
       .check = [](const Outcome& o) {
         std::vector<Box> boxes = boxes_of(o);
         size_t i = 0;
         while (i < boxes.size() && box_kind(boxes[i]) != "confirm") ++i;
         // Down inside the exit question records a screen of its own, so the dialog that returns
         // is at i + 2, not i + 1.
         ASSERT_LT(i + 2, boxes.size());
         Box confirm = boxes[i];
         EXPECT_EQ(confirm.texts, (std::vector<std::string>{"Install has not been completed.",
                                                            "Are you sure you want to exit?"}));
         EXPECT_EQ(confirm.buttons, (std::vector<std::string>{"Yes", "No"}));
         EXPECT_EQ(confirm.focused, 0);
         Box again = boxes[i + 2];
         EXPECT_EQ(box_kind(again), "directory");
         // Unlike No to the creation question, which brings the default back, No to the exit
         // question must keep what was typed.
         EXPECT_EQ(again.input, "C:\\Games\\OrvaneX");
         EXPECT_EQ(again.focused, 1);  // Cancel
         EXPECT_FALSE(o.screens[i + 2].cursor_visible);
       }},
      {.what = "a drive that does not exist: Could not create directory, then the default again",
       .script = [] {
         clear_field();
         headless_script_text("D:\\Games");
         // Enter moves to Ok, presses it, says Yes and dismisses the error box; then Escape and
         // Enter leave from the new dialog.
         keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ESCAPE, KEY_ENTER});
       },
       .screens = {"directory", "create", "error", "directory", "confirm"}, .installed_in = "",
       .not_made = {"~/Games"},
       .check = [](const Outcome& o) {
         Box e = box_after(o, "error");
         EXPECT_EQ(e.texts, (std::vector<std::string>{"Error", "", "Could not create directory",
                                                      "D:\\Games"}));
         EXPECT_TRUE(e.buttons.empty());
         std::vector<Box> boxes = boxes_of(o);
         size_t i = 0;
         while (i < boxes.size() && box_kind(boxes[i]) != "error") ++i;
         ASSERT_LT(i + 1, boxes.size());
         // A single key dismisses the error box, so the very next screen is the dialog, with the
         // default in place of the rejected text.
         EXPECT_EQ(boxes[i + 1].input, "C:\\Games\\Orvane");
       }},
      {.what = "created but not enterable: Could not access directory; the next try goes through",
       .script = [] { keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER}); },
       .before_run = [] { fault_inject(FAULT_CHDIR, 2); },
       .screens = {"directory", "create", "error", "directory", "complete"},
       .installed_in = "~/Games/Orvane", .made = {"~/Games"},
       .check = [](const Outcome& o) {
         // The directory was already created when this error appears, so the second try asks no
         // question. The seven Enters are field, Ok, Yes, error box, field, Ok and completion box.
         // The error names the path as the user sees it, not the real one.
         Box e = box_after(o, "error");
         EXPECT_EQ(e.texts, (std::vector<std::string>{"Error", "", "Could not access directory",
                                                      "C:\\Games\\Orvane"}));
       }},
      {.what = "an empty field: an empty second line, then Could not create directory",
       .script = [] {
         clear_field();
         // The same keys as for the missing drive: an empty text is not replaced by the default
         // but goes through the question and fails at the creation.
         keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ESCAPE, KEY_ENTER});
       },
       .screens = {"directory", "create", "error", "directory", "confirm"}, .installed_in = "",
       .check = [](const Outcome& o) {
         EXPECT_EQ(box_after(o, "create").texts,
                   (std::vector<std::string>{"The directory", "", "does not exist.  Create it?"}));
         EXPECT_EQ(box_after(o, "error").texts,
                   (std::vector<std::string>{"Error", "", "Could not create directory", ""}));
       }},
      {.what = "the mouse: click Ok, click Yes, click the completion box",
       .script = [] {
         // A click chooses a button directly, so no step is needed to move the focus out of the
         // field first.
         click(40, 13);  // Ok
         click(30, 13);  // Yes
         click(5, 3);    // anywhere dismisses the completion box
       },
       .screens = {"directory", "create", "complete"}, .installed_in = "~/Games/Orvane"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own sandbox; a directory left by an earlier case would otherwise suppress
    // the creation question in a later one.
    Sandbox box;
    RunPlan plan;
    plan.members = members();
    plan.programs_folder = false;
    plan.prepare = [&](const std::string& home, const std::string&) {
      for (const std::string& d : c.existing) std::filesystem::create_directories(home + "/" + d);
    };
    // The script captures the case by reference, which works because the run is over before the
    // loop moves on.
    plan.script = [&] {
      script_to_directory();
      c.script();
    };
    plan.before_run = c.before_run;
    Outcome o = run_install(box, plan);
    // Leaving through the exit question also ends with code 0, so this holds for cancelled cases
    // too and says nothing about whether files were installed.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The first three screens are the agreement screens passed by script_to_directory; index 3 is
    // the directory dialog.
    EXPECT_EQ(folded_kinds(o, 3), c.screens);
    if (c.installed_in.empty()) {
      EXPECT_FALSE(file_exists(o.work + "/readme.txt"));
    } else {
      std::string dir = resolve(o, c.installed_in);
      EXPECT_EQ(read_file_bytes(dir + "/readme.txt"), README);
      // The normal exit leaves the process in the install directory.
      EXPECT_EQ(o.cwd_at_exit, std::filesystem::canonical(dir).string());
    }
    for (const std::string& d : c.made) EXPECT_TRUE(file_exists(resolve(o, d))) << d;
    for (const std::string& d : c.not_made) EXPECT_FALSE(file_exists(resolve(o, d))) << d;
    // An ASSERT that fails inside a check returns from that lambda only, so the remaining cases
    // still run.
    if (c.check) c.check(o);
  }
}

TEST(InstallDirectory, DialogGeometryFieldAndCursor) {
  Sandbox box;
  RunPlan plan;
  plan.members = members();
  plan.script = [] {
    script_to_directory();
    headless_script_text(std::string(40, 'x').c_str());  // 55 characters would be typed
    // Escape opens the exit question with Yes focused, and Enter confirms it.
    keys({KEY_ESCAPE, KEY_ENTER});
  };
  Outcome o = run_install(box, plan);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  ASSERT_GE(o.screens.size(), 4u);
  const ScreenSnapshot& first = o.screens[3];
  Box d = find_box(first);
  EXPECT_EQ(d.x, 11);
  EXPECT_EQ(d.y, 8);
  EXPECT_EQ(d.w, 57);
  EXPECT_EQ(d.h, 8);
  EXPECT_TRUE(d.has_input);
  EXPECT_EQ(d.input_row, 11);
  EXPECT_EQ(d.input, "C:\\Games\\Orvane");
  EXPECT_EQ(d.buttons, (std::vector<std::string>{"Ok", "Cancel"}));
  EXPECT_EQ(d.focused, -1);  // the field has the focus
  EXPECT_TRUE(first.cursor_visible);
  // The text starts in column 14 and has 15 characters, so the cursor stands in column 29.
  EXPECT_EQ(first.cursor_col, 29);
  EXPECT_EQ(first.cursor_row, 11);
  // The field holds at most 51 characters: 36 of the 40 typed fit.
  Box full = find_box(o.screens[3 + 40]);
  // Screen 3 is the dialog before any key and each typed character adds one screen, ignored ones
  // included, so 3 + 40 shows the state after the last x. The default takes 15 of the 51 places,
  // which leaves 36.
  EXPECT_EQ(full.input, "C:\\Games\\Orvane" + std::string(36, 'x'));
  // 14 + 51 = 65: with a full text the cursor rests on the blank behind the last character.
  EXPECT_EQ(o.screens[3 + 40].cursor_col, 65);
  // Leaving from the dialog: the directory does not exist, so the process stays where it was.
  EXPECT_EQ(o.cwd_at_exit, std::filesystem::canonical(o.work).string());
}

}  // namespace
