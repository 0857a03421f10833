// The terminal display in a real terminal (tmux): the grid cell for cell, centring, the
// request to enlarge a small terminal, redraw on resize, and the terminal given back on every
// way out. The program under test is this executable itself, started with ORV_TD_CHILD set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "input/mouse.h"
#include "platform/binding.h"
#include "support/installer_file.h"
#include "platform/posix/display.h"
#include "support/process.h"
#include "support/tmux.h"
#include "tui/dialog.h"
#include "tui/screen.h"

namespace {

// ---- the program under test ----

void write_text_file(const char* path, const std::string& text) {
  if (!path) return;
  std::string tmp = std::string(path) + ".tmp";
  std::ofstream(tmp) << text;
  std::rename(tmp.c_str(), path);
}

// The screen of the install sequence: background, a title row, the "Error" box and a cursor.
void draw_scene() {
  clear_screen(0xB1, 0x08);
  fill_cells(0, 0, ' ', 80, 0x77);
  put_text(35, 0, "TITLE-ROW", 0x70);
  Dialog* d = dialog_create(-1, -1);
  dialog_add_text(d, "Error");
  dialog_add_text(d, "");
  dialog_add_text(d, "Could not create directory");
  dialog_draw(d);
  dialog_destroy(d);
  set_cursor(30, 12);
  show_cursor();
  screen_present();
}

[[noreturn]] void child_main(const std::string& mode) {
  const char* status = std::getenv("ORV_TD_STATUS");
  if (mode == "dialog") {
    // A question run on the real terminal bindings; the result goes to the status file.
    if (!kbd_install()) _exit(5);
    mouse_init();
    if (!screen_init()) _exit(3);
    write_text_file(std::getenv("ORV_TD_PID"), std::to_string(getpid()));
    clear_screen(0xB1, 0x08);
    Dialog* d = dialog_create(-1, -1);
    dialog_add_text(d, "Install has not been completed.");
    dialog_add_button(d, "Yes", 1, BUTTON_DEFAULT);
    dialog_add_button(d, "No", 0, BUTTON_NORMAL);
    int r = dialog_run(d);
    dialog_destroy(d);
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    long cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
    screen_restore();
    kbd_uninstall();
    write_text_file(status, "result=" + std::to_string(r) + " cpu_ms=" + std::to_string(cpu_ms) + "\n");
    _exit(0);
  }
  if (!screen_init()) {
    std::fprintf(stderr, "init=0\n");
    _exit(3);
  }
  write_text_file(std::getenv("ORV_TD_PID"), std::to_string(getpid()));
  draw_scene();
  if (mode == "hidden") hide_cursor();  // as while a button has the focus
  for (int i = 0; i < 3000; ++i) {
    if (mode == "restore" && i == 20) {
      screen_restore();
      std::printf("AFTER-RESTORE\n");
      std::fflush(stdout);
      _exit(0);
    }
    // Stands in for the waits of the dialog loop: present, then sleep.
    screen_present();
    usleep(20000);
  }
  _exit(4);
}

// Runs once main has started (every static object of the program is constructed by then).
class ChildMode : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* mode = std::getenv("ORV_TD_CHILD")) {
      platform_bind(platform_native_binding());
      child_main(mode);
    }
  }
};
const auto* const child_mode = ::testing::AddGlobalTestEnvironment(new ChildMode);

// ---- the terminal ----

std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}


std::vector<std::string> utf8_chars(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    unsigned char b = static_cast<unsigned char>(line[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

// The program under test in a tmux pane, behind a shell that prints a mark before and the
// exit status after; its pid and status land in dir.
struct Terminal : TmuxSession {
  TempDir dir;

  // Starts the program with the given mode and environment in a cols x rows window.
  void start(const std::string& mode, int cols, int rows, const std::string& env = "LANG=C.UTF-8") {
    std::string cmd = "printf 'BEFORE-MARK\\n'; env -u LC_ALL -u LC_CTYPE -u COLORTERM " + env +
                      " ORV_TD_CHILD=" + mode + " ORV_TD_PID=" + dir / "pid" + " ORV_TD_STATUS=" + dir / "status" +
                      " '" + self_exe() + "'; echo EXIT:$?; sleep 60";
    // A tmux that cannot start fails the test at once with what tmux said.
    ASSERT_TRUE(start_command(cmd, dir.path, cols, rows)) << "tmux cannot start: " << why;
  }
  // The same program started from an interactive shell with job control (a stop can take
  // effect there); the shell's prompt is "$ ".
  void start_from_shell(const std::string& mode, int cols, int rows) {
    ASSERT_TRUE(start_command("env PS1='$ ' /bin/bash --norc --noprofile -i", dir.path, cols, rows))
        << "tmux cannot start: " << why;
    ASSERT_TRUE(wait_for("$")) << screen();
    text("env -u LC_ALL -u LC_CTYPE -u COLORTERM LANG=C.UTF-8 ORV_TD_CHILD=" + mode + " ORV_TD_PID=" + dir / "pid" +
         " ORV_TD_STATUS=" + dir / "status" + " '" + self_exe() + "'; echo EXIT:$?");
    key("Enter");
  }
  // The character at (col, row) of the window, as UTF-8 ("" beyond the end of a line).
  std::string at(int col, int row) {
    std::vector<std::string> lines = rows();
    if (row >= static_cast<int>(lines.size())) return "";
    std::vector<std::string> cs = utf8_chars(lines[static_cast<size_t>(row)]);
    return col < static_cast<int>(cs.size()) ? cs[static_cast<size_t>(col)] : " ";
  }
  pid_t pid() {
    pid_t p = 0;
    wait_until([&] { return (p = static_cast<pid_t>(std::atoi(read_file_text(dir / "pid").c_str()))) > 0; });
    return p;
  }
};

// Checks the scene of draw_scene with the grid's origin at (ox, oy).
void expect_scene(Terminal& t, int ox, int oy, bool utf8, const std::string& what) {
  std::vector<std::string> lines = t.rows();
  ASSERT_GE(static_cast<int>(lines.size()), oy + 25) << what << "\n" << t.screen();
  auto row = [&](int r) { return utf8_chars(lines[static_cast<size_t>(oy + r)]); };
  auto text = [&](int r, int c, size_t n) {
    std::vector<std::string> cs = row(r);
    std::string s;
    for (size_t i = 0; i < n && static_cast<size_t>(ox + c) + i < cs.size(); ++i) s += cs[static_cast<size_t>(ox + c) + i];
    return s;
  };
  std::string h = utf8 ? "═" : "=", tl = utf8 ? "╔" : "+", tr = utf8 ? "╗" : "+", v = utf8 ? "║" : "|";
  std::string bl = utf8 ? "╚" : "+", br = utf8 ? "╝" : "+", bg = utf8 ? "▒" : ":";
  std::string hs;
  for (int i = 0; i < 28; ++i) hs += h;
  EXPECT_EQ(text(0, 35, 9), "TITLE-ROW") << what;
  EXPECT_EQ(text(10, 23, 33), bg + " " + tl + hs + tr + " ") << what << "\n" << t.screen();
  EXPECT_EQ(text(11, 25, 8), v + " Error ") << what;
  EXPECT_EQ(text(13, 27, 26), "Could not create directory") << what;
  EXPECT_EQ(text(14, 25, 30), bl + hs + br) << what;
  EXPECT_EQ(text(1, 0, 1), bg) << what;
  EXPECT_EQ(text(24, 79, 1), bg) << what;
  // Margins are blank.
  // (capture-pane drops blanks at the end of a line, so a short line is blank beyond its end)
  auto cell = [&](int col, int r) {
    std::vector<std::string> cs = utf8_chars(lines[static_cast<size_t>(r)]);
    return col < static_cast<int>(cs.size()) ? cs[static_cast<size_t>(col)] : std::string(" ");
  };
  if (ox > 0) {
    EXPECT_EQ(cell(ox - 1, oy + 5), " ") << what;
    EXPECT_EQ(cell(ox + 80, oy + 5), " ") << what;
    EXPECT_EQ(cell(0, 0), " ") << what;
  }
  if (oy > 0) {
    std::string top = lines[static_cast<size_t>(oy - 1)];
    EXPECT_EQ(top.find_first_not_of(' '), std::string::npos) << what << ": row above the grid";
  }
  EXPECT_EQ(t.format("#{alternate_on}"), "1") << what;
  EXPECT_EQ(t.format("#{cursor_flag} #{cursor_x} #{cursor_y}"),
            "1 " + std::to_string(ox + 30) + " " + std::to_string(oy + 12)) << what;
}

// Given back: the main screen as it was (the mark printed before), the cursor visible.
void expect_given_back(Terminal& t, const std::string& exit_line, const std::string& what) {
  ASSERT_TRUE(t.wait_for(exit_line)) << what << "\n" << t.screen();
  EXPECT_EQ(t.format("#{alternate_on}"), "0") << what;
  EXPECT_EQ(t.format("#{cursor_flag}"), "1") << what;
  std::string s = t.screen();
  EXPECT_NE(s.find("BEFORE-MARK"), std::string::npos) << what << "\n" << s;
  EXPECT_EQ(s.find("TITLE-ROW"), std::string::npos) << what << "\n" << s;
  EXPECT_EQ(s.find("Error"), std::string::npos) << what << "\n" << s;
  // Attributes were reset: what the shell prints afterwards has no colour.
  std::string esc = t.tmux({"capture-pane", "-p", "-e", "-t", "t"});
  size_t at = esc.find(exit_line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(esc.substr(at > 12 ? at - 12 : 0, 12).find("\x1b[4"), std::string::npos) << what;
}

TEST(TermDisplay, ExactSizeSceneThenRestoreAfterSigterm) {
  ASSERT_TRUE(tmux_available()) << "tmux is needed for the terminal tests";
  Terminal t;
  t.start("box", 80, 25);
  ASSERT_TRUE(t.wait_for("Could not create directory")) << t.screen();
  expect_scene(t, 0, 0, true, "80 x 25");
  ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
  expect_given_back(t, "EXIT:143", "after SIGTERM");
}

TEST(TermDisplay, LargerTerminalCentresTheGrid) {
  ASSERT_TRUE(tmux_available());
  Terminal t;
  t.start("box", 101, 32);
  ASSERT_TRUE(t.wait_for("Could not create directory")) << t.screen();
  expect_scene(t, 10, 3, true, "101 x 32");
  // Colours through tmux: the margin black, the box blue, the text bright white, the shadow
  // black on black.
  std::string esc = t.tmux({"capture-pane", "-p", "-e", "-t", "t"});
  for (const char* sgr : {"\x1b[40m", "\x1b[44m", "\x1b[97m", "\x1b[47m", "\x1b[90m"})
    EXPECT_NE(esc.find(sgr), std::string::npos) << testing::PrintToString(sgr);
  kill(t.pid(), SIGTERM);
  expect_given_back(t, "EXIT:143", "after SIGTERM");
}

TEST(TermDisplay, AsciiLookAlikesWithoutUtf8) {
  ASSERT_TRUE(tmux_available());
  Terminal t;
  t.start("box", 80, 25, "LANG=C");
  ASSERT_TRUE(t.wait_for("Could not create directory")) << t.screen();
  expect_scene(t, 0, 0, false, "ASCII");
  kill(t.pid(), SIGTERM);
  expect_given_back(t, "EXIT:143", "ASCII");
}

TEST(TermDisplay, TooSmallAskedToEnlargeThenRedrawn) {
  ASSERT_TRUE(tmux_available());
  Terminal t;
  t.start("box", 80, 25);
  ASSERT_TRUE(t.wait_for("Could not create directory")) << t.screen();
  t.resize(70, 20);
  ASSERT_TRUE(t.wait_for("Please enlarge the terminal")) << t.screen();
  std::string s = t.screen();
  EXPECT_EQ(s.find("Error"), std::string::npos) << s;
  EXPECT_EQ(t.format("#{cursor_flag}"), "0");
  t.resize(90, 27);
  ASSERT_TRUE(t.wait_for("Could not create directory")) << t.screen();
  EXPECT_TRUE(wait_until([&] { return t.at(5 + 25, 1 + 10) == "╔"; })) << t.screen();
  expect_scene(t, 5, 1, true, "90 x 27 after too small");
  t.resize(80, 25);
  EXPECT_TRUE(wait_until([&] { return t.at(25, 10) == "╔"; })) << t.screen();
  expect_scene(t, 0, 0, true, "back to 80 x 25");
  kill(t.pid(), SIGTERM);
  expect_given_back(t, "EXIT:143", "after resizing");
}

// Every way out by signal gives the terminal back and then ends as the signal would.
TEST(TermDisplay, SignalsGiveTheTerminalBack) {
  ASSERT_TRUE(tmux_available());
  // A hangup means the terminal is gone: the program ends with code 1, like at end of input.
  const std::pair<int, int> cases[] = {{SIGHUP, 1}, {SIGINT, 128 + SIGINT}, {SIGQUIT, 128 + SIGQUIT},
                                       {SIGSEGV, 128 + SIGSEGV}, {SIGABRT, 128 + SIGABRT}, {SIGBUS, 128 + SIGBUS},
                                       {SIGFPE, 128 + SIGFPE}, {SIGILL, 128 + SIGILL}};
  for (auto [sig, code] : cases) {
    Terminal t;
    t.start("hidden", 80, 25);
    ASSERT_TRUE(t.wait_for("Could not create directory")) << strsignal(sig);
    ASSERT_TRUE(wait_until([&] { return t.format("#{cursor_flag}") == "0"; })) << strsignal(sig);
    ASSERT_EQ(kill(t.pid(), sig), 0);
    expect_given_back(t, "EXIT:" + std::to_string(code), strsignal(sig));
  }
}

// Started from an interactive shell, a stop gives the terminal back and the shell takes it;
// continuing (fg) takes it again and redraws everything.
TEST(TermDisplay, StopAndContinue) {
  ASSERT_TRUE(tmux_available()) << "tmux is needed for the terminal tests";
  Terminal t;
  t.start_from_shell("box", 80, 25);
  ASSERT_TRUE(t.wait_for("Could not create directory")) << t.screen();
  pid_t pid = t.pid();
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(wait_until([&] { return t.format("#{alternate_on}") == "0"; })) << t.screen();
  ASSERT_TRUE(t.wait_for("Stopped")) << t.screen();
  EXPECT_EQ(t.format("#{cursor_flag}"), "1");
  t.text("fg");
  t.key("Enter");
  ASSERT_TRUE(wait_until([&] { return t.format("#{alternate_on}") == "1" && t.at(25, 10) == "╔"; }))
      << t.screen();
  expect_scene(t, 0, 0, true, "after fg");
  // (the shell went on with the rest of the line when the job stopped; no exit line now)
  kill(pid, SIGTERM);
  ASSERT_TRUE(t.wait_for("Terminated")) << t.screen();
  EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag}"), "0 1");
}

// In an orphaned process group (the program as the command of a session: nobody could
// continue it) a stop cannot take effect: the program keeps the terminal and goes on.
TEST(TermDisplay, StopInAnOrphanedGroupIsIgnored) {
  ASSERT_TRUE(tmux_available()) << "tmux is needed for the terminal tests";
  Terminal t;
  t.start("box", 80, 25);
  ASSERT_TRUE(t.wait_for("Could not create directory"));
  pid_t pid = t.pid();
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  usleep(300 * 1000);
  EXPECT_EQ(t.format("#{alternate_on}"), "1");
  expect_scene(t, 0, 0, true, "after the ignored stop");
  kill(pid, SIGTERM);
  expect_given_back(t, "EXIT:143", "after the ignored stop");
}

// screen_restore leaves the alternate screen with the cursor visible; output goes on below
// what was there before.
TEST(TermDisplay, RestoreGivesBackTheScreen) {
  ASSERT_TRUE(tmux_available());
  Terminal t;
  t.start("restore", 80, 25);
  expect_given_back(t, "EXIT:0", "screen_restore");
  std::string s = t.screen();
  size_t before = s.find("BEFORE-MARK"), after = s.find("AFTER-RESTORE");
  ASSERT_NE(after, std::string::npos) << s;
  EXPECT_LT(before, after);
}

// No display: standard output not a terminal, or a terminal that cannot address the cursor.
TEST(TermDisplay, InitFailsWithoutASuitableTerminal) {
  ProcessResult pr = run_process({self_exe()}, "/", {"ORV_TD_CHILD=box"}, "", 20000);
  EXPECT_EQ(pr.exit_code, 3) << pr.err;
  EXPECT_NE(pr.err.find("init=0"), std::string::npos);
  EXPECT_EQ(pr.out.find('\x1b'), std::string::npos) << "no control sequences to a non-terminal";
  ASSERT_TRUE(tmux_available()) << "tmux is needed for the terminal tests";
  for (const char* env : {"LANG=C.UTF-8 TERM=dumb", "-u TERM LANG=C.UTF-8"}) {
    Terminal t;
    t.start("box", 80, 25, env);
    ASSERT_TRUE(t.wait_for("EXIT:3")) << env << "\n" << t.screen();
    EXPECT_NE(t.screen().find("init=0"), std::string::npos);
    EXPECT_EQ(t.format("#{alternate_on}"), "0");
  }
}

// Any size at start: a small terminal shows the request, fitted to it, naming the size
// needed and the size now; once large enough the grid appears.
TEST(TermDisplay, SmallAtStartAskedToEnlargeThenShown) {
  ASSERT_TRUE(tmux_available()) << "tmux is needed for the terminal tests";
  for (auto [cols, rows] : {std::pair{80, 24}, std::pair{79, 25}, std::pair{30, 10}, std::pair{14, 4}}) {
    std::string what = std::to_string(cols) + "x" + std::to_string(rows);
    Terminal t;
    t.start("box", cols, rows);
    std::vector<std::string> want = term_too_small_lines(cols, rows);
    ASSERT_TRUE(t.wait_for(want.back())) << what << "\n" << t.screen();
    std::vector<std::string> seen;
    for (const std::string& l : t.rows()) {
      size_t a = l.find_first_not_of(' '), b = l.find_last_not_of(' ');
      if (a != std::string::npos) seen.push_back(l.substr(a, b - a + 1));
    }
    EXPECT_EQ(seen, want) << what;
    std::string all;
    for (const std::string& l : want) all += l + " ";
    EXPECT_NE(all.find("80"), std::string::npos) << what << ": the size needed";
    EXPECT_NE(all.find(std::to_string(cols)), std::string::npos) << what << ": the size now";
    EXPECT_NE(all.find(std::to_string(rows)), std::string::npos) << what << ": the size now";
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for("Could not create directory")) << what << "\n" << t.screen();
    expect_scene(t, 0, 0, true, what + " grown to 80 x 25");
    kill(t.pid(), SIGTERM);
    ASSERT_TRUE(t.wait_for("EXIT:143")) << what << "\n" << t.screen();
    EXPECT_EQ(t.format("#{alternate_on} #{cursor_flag}"), "0 1") << what;
  }
}

// Too small at the start of a dialog: it waits without using the processor, keys meanwhile
// do nothing, and once grown the dialog takes keys.
TEST(TermDisplay, DialogWaitsWithoutSpinningWhileTooSmall) {
  ASSERT_TRUE(tmux_available()) << "tmux is needed for the terminal tests";
  Terminal t;
  t.start("dialog", 70, 20);
  ASSERT_TRUE(t.wait_for("(now 70 x 20)")) << t.screen();
  usleep(1000 * 1000);
  t.key("Enter");  // unseen: would choose Yes
  usleep(500 * 1000);
  t.resize(80, 25);
  ASSERT_TRUE(t.wait_for("Install has not been completed.")) << t.screen();
  usleep(300 * 1000);
  t.key("Down");
  usleep(300 * 1000);
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("EXIT:0")) << t.screen();
  std::string status = read_file_text(t.dir / "status");
  int result = -99;
  long cpu_ms = -1;
  ASSERT_EQ(std::sscanf(status.c_str(), "result=%d cpu_ms=%ld", &result, &cpu_ms), 2) << status;
  EXPECT_EQ(result, 0) << "the unseen Enter did nothing; Down, Enter chose No";
  EXPECT_LT(cpu_ms, 600) << "processor time used over about two seconds of waiting";
}

// A dialog run on the terminal bindings: keys from the terminal choose, and waiting for them
// costs no processor time.
TEST(TermDisplay, DialogRunOnTheTerminalWaitsWithoutSpinning) {
  ASSERT_TRUE(tmux_available());
  Terminal t;
  t.start("dialog", 80, 25);
  ASSERT_TRUE(t.wait_for("Install has not been completed.")) << t.screen();
  usleep(1500 * 1000);  // the program waits for a key all this time
  t.tmux({"send-keys", "-t", "t", "Down"});
  ASSERT_TRUE(wait_until([&] { return t.screen().find("No") != std::string::npos; }));
  usleep(300 * 1000);
  t.tmux({"send-keys", "-t", "t", "Enter"});
  ASSERT_TRUE(t.wait_for("EXIT:0")) << t.screen();
  std::string status = read_file_text(t.dir / "status");
  int result = -99;
  long cpu_ms = -1;
  ASSERT_EQ(std::sscanf(status.c_str(), "result=%d cpu_ms=%ld", &result, &cpu_ms), 2) << status;
  EXPECT_EQ(result, 0) << "Down, Enter chooses No";
  EXPECT_LT(cpu_ms, 600) << "processor time used over about two seconds of waiting";
  EXPECT_EQ(t.format("#{alternate_on}"), "0");
  EXPECT_EQ(t.format("#{cursor_flag}"), "1");
}

}  // namespace
