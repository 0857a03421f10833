// The final exit, the console phase of the sequence, and the shared dialogs.
#include <gtest/gtest.h>

#include "install/boxes.h"
#include "install/stages.h"
#include "support/install_harness.h"
#include "tui/screen.h"

namespace {

using namespace harness;

// Marks each wait on standard output, so a test sees how often the program waited.
void mark_wait(int) {
  ssize_t w = ::write(1, "W", 1);
  (void)w;
}

TEST(FatalExit, MessagesPromptAndWait) {
  struct Case {
    const char* what;
    const char* message;
    int code;
    bool driver;            // keyboard driver installed
    bool screen;            // text screen set up
    std::vector<std::vector<uint8_t>> steps;  // scan-code steps scripted
    std::string err;
    std::string waits;      // one "W" per wait
  };
  const std::string prompt = "Press any key to exit...";
  const std::vector<Case> cases = {
      {.what = "no message, code 0: silent, no wait", .message = nullptr, .code = 0,
       .driver = true, .screen = true, .steps = {}, .err = "", .waits = ""},
      {.what = "a message and code 0: printed, no wait", .message = "\nUser abort", .code = 0,
       .driver = true, .screen = false, .steps = {}, .err = "\nUser abort\n", .waits = ""},
      {.what = "a message ending in a line feed gets another", .message = "done\n", .code = 0,
       .driver = true, .screen = false, .steps = {}, .err = "done\n\n", .waits = ""},
      {.what = "code 1 waits for one key", .message = "Error: broken", .code = 1, .driver = true,
       .screen = true, .steps = {{0x2D, 0xAD}}, .err = "Error: broken\n" + prompt + "\n",
       .waits = "W"},
      {.what = "a Shift press alone is no key: the wait goes on", .message = "Error: broken",
       .code = 1, .driver = true, .screen = false, .steps = {{0x2A, 0xAA}, {0x1E, 0x9E}},
       .err = "Error: broken\n" + prompt + "\n", .waits = "WW"},
      {.what = "code 1 without a message", .message = nullptr, .code = 1, .driver = true,
       .screen = false, .steps = {{0x1C, 0x9C}}, .err = prompt + "\n", .waits = "W"},
      {.what = "without the driver the platform's key read serves", .message = "Error: early",
       .code = 1, .driver = false, .screen = false, .steps = {},
       .err = "Error: early\n" + prompt + "\n", .waits = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir log;
    ChildResult r = run_in_child([&] {
      child_log_dir() = log.path;
      headless_reset();
      platform_bind(recording_binding());
      headless_set_wait_hook(mark_wait);
      for (const auto& s : c.steps) headless_script_scan(s);
      if (c.driver && !kbd_install()) _exit(90);
      if (c.screen && !screen_init()) _exit(91);
      fatal_exit(c.message, c.code);
    });
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.waits);
    // The screen is given back when it was set up, and the keyboard always.
    EXPECT_EQ(file_exists(log / "cwd"), c.screen);
    EXPECT_TRUE(file_exists(log / "uninstalled") || !c.driver);
  }
}

// A request to leave during the key wait of a failed run ends that wait; the run ends with
// the failure's code, after the prompt, as a key would end it.
TEST(FatalExit, RequestToLeaveEndsTheKeyWait) {
  TempDir log;
  ChildResult r = run_in_child([&] {
    child_log_dir() = log.path;
    headless_reset();
    platform_bind(recording_binding());
    headless_set_wait_hook(mark_wait);
    headless_script_leave();
    if (!kbd_install()) _exit(90);
    if (!screen_init()) _exit(91);
    fatal_exit("Error: broken", 1);
  });
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "Error: broken\nPress any key to exit...\n");
  EXPECT_EQ(r.out, "W");
  EXPECT_TRUE(file_exists(log / "uninstalled"));
}

// A request to leave from the binding (Esc twice while the window is too small) ends the
// whole run at whichever box is up: code 0, nothing more installed, screen and keyboard given
// back, and before the extraction no change of directory (only the normal exit moves into
// the install directory).
TEST(RequestToLeave, EndsTheRunAtEveryBox) {
  struct Case {
    const char* what;
    void (*script)();
    std::string box;     // the box up at the request
    bool installed;      // the members were written before it
    bool start_menu;     // the Start-menu folder was made before it
  };
  const std::vector<Case> cases = {
      {.what = "welcome", .script = [] { headless_script_leave(); }, .box = "welcome",
       .installed = false, .start_menu = false},
      {.what = "agreement", .script = [] { keys({KEY_ENTER}); headless_script_leave(); },
       .box = "page1", .installed = false, .start_menu = false},
      {.what = "directory", .script = [] { script_to_directory(); headless_script_leave(); },
       .box = "directory", .installed = false, .start_menu = false},
      {.what = "exit question",
       .script = [] { script_to_directory(); keys({KEY_ESCAPE}); headless_script_leave(); },
       .box = "confirm", .installed = false, .start_menu = false},
      {.what = "create question",
       .script = [] { script_to_directory(); keys({KEY_ENTER, KEY_ENTER}); headless_script_leave(); },
       .box = "create", .installed = false, .start_menu = false},
      {.what = "Start-menu question",
       .script = [] { script_to_extraction(); headless_script_leave(); }, .box = "startmenu",
       .installed = true, .start_menu = false},
      {.what = "completion",
       .script = [] { script_to_extraction(); keys({KEY_ENTER}); headless_script_leave(); },
       .box = "complete", .installed = true, .start_menu = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.members = {{"readme.txt", bytes_of("read me\r\n"), {}, {}}, {"orvane.pif", pif_bytes(1), {}, {}}};
    plan.script = c.script;
    Outcome o = run_install(box, plan);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_FALSE(o.screens.empty());
    EXPECT_EQ(box_kind(find_box(o.screens.back())), c.box);
    EXPECT_TRUE(o.restored);
    EXPECT_TRUE(o.uninstalled);
    EXPECT_EQ(file_exists(o.home + "/Games/Orvane/readme.txt"), c.installed);
    EXPECT_EQ(file_exists(o.home + "/Windows/StartM~1/Programs/Orvane"), c.start_menu);
    if (!c.installed) {
      EXPECT_EQ(o.cwd_at_exit, o.work);
    }
  }
}

TEST(SequenceConsolePhase, FailuresBeforeTheScreen) {
  struct Case {
    const char* what;
    bool write_installer;
    bool keyboard;
    bool display;
    int key_steps;  // keys scripted for the prompt
    int code;
    std::string out, err;
  };
  const std::string prompt = "Press any key to exit...\n";
  const std::vector<Case> cases = {
      {.what = "no keyboard", .write_installer = true, .keyboard = false, .display = true,
       .key_steps = 0, .code = 1, .out = "", .err = "Error: Could not initialize keyboard\n"},
      {.what = "no installer file", .write_installer = false, .keyboard = true, .display = true,
       .key_steps = 1, .code = 1, .out = "",
       .err = "Error: Could not open installation archive file 'orvne10d.exe'\n" + prompt},
      {.what = "no text display", .write_installer = true, .keyboard = true, .display = false,
       .key_steps = 1, .code = 1, .out = "Loading [ ]\rLoading [.]\n",
       .err = "Error: Could not initialize text display\n" + prompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.write_installer) {
      InstallerLayout l;
      l.members = {{"a.txt", bytes_of("hello"), {}, {}}};
      write_file_bytes(dir / "orvne10d.exe", build_installer(l));
    }
    ChildResult r = run_in_child([&] {
      if (chdir(dir.path.c_str()) != 0) _exit(98);
      headless_reset();
      headless_set_input_available(c.keyboard);
      headless_set_display_available(c.display);
      for (int i = 0; i < c.key_steps; ++i) headless_script_key('x');
      char title[64];
      ProductInfo p = product_demo_edition(title);
      run_install_sequence(p, fatal_exit);
    });
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(SharedDialogs, ConfirmExitAndShowError) {
  struct Case {
    std::vector<int> keys;
    int result;
  };
  // Yes is the default; Esc counts as No; the focus wraps.
  const std::vector<Case> cases = {{{KEY_ENTER}, 1},           {{KEY_ESCAPE}, 0},
                                   {{KEY_DOWN, KEY_ENTER}, 0}, {{KEY_UP, KEY_ENTER}, 0},
                                   {{KEY_DOWN, KEY_DOWN, KEY_ENTER}, 1}};
  for (const Case& c : cases) {
    ChildResult r = run_in_child([&] {
      headless_reset();
      for (int k : c.keys) headless_script_key(k);
      kbd_install();
      screen_init();
      // The stage's box stays current beneath the shared one, for an exit to free.
      InstallRun run{};
      Dialog* stage_box = dialog_create(-1, -1);
      run.current_box = stage_box;
      int v = confirm_exit(run);
      std::printf("%d%s", v, run.current_box == stage_box ? "" : " lost the box beneath");
      dialog_destroy(stage_box);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(c.result));
  }
  // A null message shows nothing and does not wait (an empty script would end a wait).
  ChildResult r = run_in_child([] {
    headless_reset();
    kbd_install();
    screen_init();
    InstallRun run{};
    show_error(run, nullptr, "detail");
    std::printf("returned");
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "returned");
  // With a message it waits for one confirmation; Esc dismisses it as well.
  for (int key : {KEY_ENTER, KEY_ESCAPE}) {
    TempDir log;
    r = run_in_child([&] {
      child_log_dir() = log.path;
      headless_reset();
      headless_set_wait_hook(record_screen);
      headless_script_key(key);
      kbd_install();
      screen_init();
      InstallRun run{};
      show_error(run, "Could not create directory", "C:\\X");
      if (run.current_box) std::printf("left a box current ");
      std::printf("returned");
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "returned");
    std::vector<ScreenSnapshot> screens = read_snapshots(log / "screens");
    ASSERT_EQ(screens.size(), 1u);
    Box b = find_box(screens[0]);
    EXPECT_EQ(b.texts, (std::vector<std::string>{"Error", "", "Could not create directory", "C:\\X"}));
    EXPECT_TRUE(b.buttons.empty());
  }
}

}  // namespace
