// The Windows programs under Wine: the demo's Windows installer file driven from the keyboard in
// a tmux terminal (Wine's console host in tty mode) and its console-phase endings; arcv.exe
// creating, listing, testing and extracting beside the POSIX arcv.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "archive/format.h"
#include "support/demo_product.h"
#include "support/install_harness.h"
#include "support/installer_file.h"
#include "support/process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command line through the shell; its standard output.
std::string shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const std::string WIN_DIR = ORV_WIN_DIR;
const std::string WINE = ORV_WINE;
const std::string PREFIX = WIN_DIR + "/prefix";
const std::string GIVEN_BACK = "0 1 0 0 0 0";
const std::string PROMPT = "Press any key to exit...";
const std::string LOADED = "Loading [" + std::string(21, '.') + "]";

std::string win_installer() { return demo_dir() + "/win/orvne10d.exe"; }

// The test prefix with its running wineserver (the CTest fixture starts it); the console in
// tty mode needs no display, and box characters need a UTF-8 locale.
std::vector<std::string> wine_env() {
  return {"WINEPREFIX=" + PREFIX, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=",
          "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
}

// A Unix path as the Windows program names it: Wine's Z: drive is the root.
std::string windows_path(const std::string& unix_path) {
  std::string p = "Z:" + unix_path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// The Start-menu folder on the prefix's C: drive, there for one test and removed afterwards.
struct StartMenuFolder {
  std::string windows = PREFIX + "/drive_c/windows/StartM~1";
  std::string programs = windows + "/Programs";
  StartMenuFolder() { fs::create_directories(programs); }
  ~StartMenuFolder() {
    std::error_code ec;
    fs::remove_all(windows, ec);
  }
};

// A working directory (with the Windows installer file unless told otherwise) and a tmux
// terminal running a Windows program in it through Wine.
struct WinRun {
  TempDir root;
  std::string work, state;
  TmuxSession tmux;

  explicit WinRun(bool with_installer = true) {
    work = root / "work";
    state = root / "state";
    fs::create_directories(work);
    fs::create_directories(state);
    if (with_installer) fs::copy_file(win_installer(), work + "/orvne10d.exe");
  }
  // program: as Wine is given it (a name in the working directory, or a Unix path); the
  // terminal is cols x rows.
  bool start(const std::string& program = "orvne10d.exe", int cols = 80, int rows = 25) {
    // Wine's console host is a process of its own that gives the terminal back a moment after
    // the program has ended; the script waits for that (5 s at most) before the shell reads on.
    std::string script = state + "/run.sh";
    std::ofstream(script) << "#!/bin/sh\nbefore=$(stty -g)\n"
                          << quote(WINE) << " " << quote(program) << "\nrc=$?\nn=0\n"
                          << "while [ \"$(stty -g)\" != \"$before\" ] && [ $n -lt 250 ]; do sleep 0.02; n=$((n+1)); done\n"
                          << "exit $rc\n";
    chmod(script.c_str(), 0755);
    return tmux.start(script, work, wine_env(), state, cols, rows);
  }
};

bool prerequisites(std::string& why) {
  if (!tmux_available()) {
    why = "tmux is not installed";
    return false;
  }
  if (!fs::exists(win_installer())) {
    why = "the Windows demo installer has not been built (target demo-win)";
    return false;
  }
  return true;
}

#define REQUIRE_WIN_E2E()                   \
  do {                                      \
    std::string why;                        \
    ASSERT_TRUE(prerequisites(why)) << why; \
  } while (0)

#define AWAIT(run, text)                                                               \
  ASSERT_TRUE((run).tmux.wait_for(text, 20000)) << "waiting for: " << (text) << "\n" \
                                                 << (run).tmux.screen()

// The terminal as the program found it: line settings and pane modes.
void expect_given_back(const WinRun& r) {
  EXPECT_FALSE(r.tmux.tty_before().empty());
  EXPECT_EQ(r.tmux.tty_after(), r.tmux.tty_before());
  EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
}

// Welcome, the two agreement pages, then the directory typed over the default one (and the
// question to create it answered, unless it exists).
void to_directory(WinRun& r, const std::string& dir, bool create = true) {
  ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY, 20000));
  AWAIT(r, "C:\\Games\\Orvane");
  for (int i = 0; i < 15; ++i) r.tmux.key("BSpace");
  r.tmux.text(dir);
  AWAIT(r, dir);
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  if (!create) return;
  AWAIT(r, "does not exist.  Create it?");
  r.tmux.key("Enter");
}

TEST(WindowsInstaller, FullInstallFromTheKeyboard) {
  REQUIRE_WIN_E2E();
  StartMenuFolder menu;
  WinRun r;
  ASSERT_TRUE(r.start());
  // The console host draws a frame's rows one after the other: each is waited for.
  AWAIT(r, "This install program will install");
  AWAIT(r, "All rights reserved.");
  std::vector<std::string> rows = r.tmux.rows();
  EXPECT_NE(rows[0].find("Orvane Version 1.02 Demo"), std::string::npos);
  EXPECT_NE(rows[24].find("All rights reserved."), std::string::npos);
  // The directory and its missing parents, as typed on Windows.
  std::string dir = r.root / "games/Orvane";
  std::string typed = windows_path(dir);
  to_directory(r, typed);
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  EXPECT_NE(r.tmux.screen().find("or select it from the Windows start menu under Programs\\Orvane."),
            std::string::npos);
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(20000), 0);

  // The user's screen buffer is active again and shows the console phase.
  EXPECT_EQ(r.tmux.rows()[0], LOADED);
  expect_given_back(r);

  for (const char* m : DEMO_MEMBERS) {
    SCOPED_TRACE(m);
    std::string name = m;
    if (name.ends_with(".pif"))
      EXPECT_EQ(read_file_bytes(dir + "/" + name), demo_pif_for(name.substr(0, name.size() - 4), typed));
    else
      EXPECT_EQ(read_file_bytes(dir + "/" + name), demo_file(name));
  }
  std::set<std::string> copied;
  for (auto& e : fs::directory_iterator(menu.programs + "/Orvane")) copied.insert(e.path().filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"orvane.pif", "setup.pif", "readme.txt", "order.txt", "contest.txt"}));
  EXPECT_EQ(read_file_bytes(menu.programs + "/Orvane/setup.pif"), demo_pif_for("setup", typed));
  EXPECT_EQ(read_file_bytes(menu.programs + "/Orvane/order.txt"), demo_file("order.txt"));
}

// A product written from scratch, packed with the POSIX arcv and the Windows installer program
// in front: the program opens the product's own file name and shows the product's texts.
TEST(WindowsInstaller, ProductFromScratchShowsItsOwnTexts) {
  REQUIRE_WIN_E2E();
  StartMenuFolder menu;
  const std::string apps = PREFIX + "/drive_c/Apps";
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removed{apps};
  WinRun r(false);
  std::ofstream(r.root / "starfall.ini") << "[product]\ntitle = Starfall Deluxe 2.0\nfile = starfal.exe\n"
                                            "directory = C:\\Apps\\Starfall\nname = Starfall\ncommand = STARFALL\n"
                                            "notice = Starfall (c) 2026 Northwind Games\n"
                                            "[start menu]\nskip = notes.txt\n"
                                            "[page]\nline = Starfall licence, page one.\n"
                                            "[page]\nline = Page two, the last one.\n";
  const std::vector<std::pair<std::string, std::string>> members = {
      {"star.pif", "not much of a pif"}, {"readme.txt", "Read me.\r\n"}, {"notes.txt", "Notes.\r\n"}};
  std::vector<std::string> create = {build_path("arcv"), "create", "--stub", WIN_DIR + "/orvne10d.exe",
                                     "--product", r.root / "starfall.ini", r.work + "/starfal.exe"};
  for (const auto& [name, text] : members) {
    std::ofstream(r.root / name, std::ios::binary) << text;
    create.push_back(r.root / name);
  }
  ProcessResult packed = run_process(create, r.work);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;

  ASSERT_TRUE(r.start("starfal.exe"));
  AWAIT(r, "Starfall Deluxe 2.0 on your computer.");
  AWAIT(r, "Northwind Games");
  std::vector<std::string> rows = r.tmux.rows();
  EXPECT_NE(rows[0].find("Starfall Deluxe 2.0"), std::string::npos);
  EXPECT_NE(rows[24].find("Starfall (c) 2026 Northwind Games"), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, "Starfall licence, page one.");
  AWAIT(r, "(continued on next screen)");
  r.tmux.key("Enter");
  AWAIT(r, "Page two, the last one.");
  AWAIT(r, "Accept");
  r.tmux.key("Enter");
  AWAIT(r, "Install directory:");
  AWAIT(r, "C:\\Apps\\Starfall");
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  AWAIT(r, "does not exist.  Create it?");
  r.tmux.key("Enter");
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  AWAIT(r, "or select it from the Windows start menu under Programs\\Starfall.");
  EXPECT_NE(r.tmux.screen().find("To run Starfall Deluxe 2.0, simply type STARFALL at the command prompt,"),
            std::string::npos);
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(20000), 0);

  for (const auto& [name, text] : members) EXPECT_EQ(slurp(apps + "/Starfall/" + name), text) << name;
  std::set<std::string> copied;
  for (auto& e : fs::directory_iterator(menu.programs + "/Starfall")) copied.insert(e.path().filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"star.pif", "readme.txt"}));
}

TEST(WindowsInstaller, EscapeAndTheExitQuestion) {
  REQUIRE_WIN_E2E();
  {
    SCOPED_TRACE("Esc on an agreement page leaves without a question");
    WinRun r;
    ASSERT_TRUE(r.start());
    AWAIT(r, "This install program will install");
    r.tmux.key("Enter");
    AWAIT(r, "(continued on next screen)");
    r.tmux.key("Escape");
    EXPECT_EQ(r.tmux.wait_exit(20000), 0);
    EXPECT_EQ(r.tmux.screen().find("Install has not been completed."), std::string::npos);
    EXPECT_EQ(r.tmux.rows()[0], LOADED);
    expect_given_back(r);
  }
  {
    SCOPED_TRACE("Esc in the directory dialog asks; No goes back, Yes leaves");
    WinRun r;
    ASSERT_TRUE(r.start());
    ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY, 20000));
    r.tmux.key("Escape");
    AWAIT(r, "Install has not been completed.");
    EXPECT_NE(r.tmux.screen().find("Are you sure you want to exit?"), std::string::npos);
    r.tmux.key("Down");
    r.tmux.key("Enter");
    AWAIT(r, "Install directory:");
    r.tmux.key("Escape");
    AWAIT(r, "Install has not been completed.");
    r.tmux.key("Enter");
    EXPECT_EQ(r.tmux.wait_exit(20000), 0);
    expect_given_back(r);
    EXPECT_FALSE(fs::exists(PREFIX + "/drive_c/Games"));
  }
}

TEST(WindowsInstaller, LargerConsoleCentresTheGridSmallerOneIsAskedToGrow) {
  REQUIRE_WIN_E2E();
  {
    SCOPED_TRACE("100 x 30");
    WinRun r;
    ASSERT_TRUE(r.start("orvne10d.exe", 100, 30));
    AWAIT(r, "This install program will install");
    // The title is centred in the grid's top row, which is centred in the window, and the
    // notice is in the grid's bottom row; waited for as a whole, since the console host draws
    // a frame's rows one after the other.
    const std::string title = std::string(10 + 28, ' ') + "Orvane Version 1.02 Demo";
    auto placed = [&](const std::vector<std::string>& rows) {
      return rows.size() >= 30 && rows[0].empty() && rows[2] == title &&
             locate(rows, "All rights reserved.").first == 2 + 24 && locate(rows, "This install program").first >= 0;
    };
    std::vector<std::string> rows = r.tmux.rows();
    for (int i = 0; i < 1000 && !placed(rows); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rows = r.tmux.rows();
    }
    EXPECT_TRUE(placed(rows)) << r.tmux.screen();
    r.tmux.key("Escape");
    EXPECT_EQ(r.tmux.wait_exit(20000), 0);
    expect_given_back(r);
  }
  {
    SCOPED_TRACE("70 x 20");
    WinRun r;
    ASSERT_TRUE(r.start("orvne10d.exe", 70, 20));
    AWAIT(r, "Please enlarge the console window to at least 80 x 25 (now 70 x 20).");
    AWAIT(r, "Esc leaves.");
    EXPECT_EQ(r.tmux.screen().find("This install program"), std::string::npos);
    r.tmux.key("Escape");
    r.tmux.key("Escape");
    EXPECT_EQ(r.tmux.wait_exit(20000), 0);
    expect_given_back(r);
  }
}

// ---- The console as the program wrote it, read back through the console itself ----

// A running program's console, read or resized by the probe helper attached to it.
struct ConsoleDump {
  int window_cols = 0, window_rows = 0;
  std::vector<std::vector<uint8_t>> attrs;  // per buffer row
  std::vector<std::string> text;            // per buffer row, UTF-8
  bool contains(const std::string& t) const {
    for (const std::string& row : text)
      if (row.find(t) != std::string::npos) return true;
    return false;
  }
};

std::string probe() { return WIN_DIR + "/tests/con_probe.exe"; }

ProcessResult run_probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {WINE, probe(), "orvne10d.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, "/", wine_env(), "", 60000);
}

ConsoleDump console_dump() {
  ConsoleDump d;
  ProcessResult p = run_probe({"dump"});
  if (p.exit_code != 0) return d;
  std::istringstream in(p.out);
  std::string line;
  int buf_cols = 0, buf_rows = 0;
  if (!std::getline(in, line) || std::sscanf(line.c_str(), "%d %d %d %d", &d.window_cols, &d.window_rows, &buf_cols,
                                             &buf_rows) != 4)
    return d;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) break;
    std::vector<uint8_t> row;
    for (size_t i = 0; i + 1 < tab; i += 2) row.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    d.attrs.push_back(row);
    std::string t = line.substr(tab + 1);
    if (!t.empty() && t.back() == '\r') t.pop_back();
    d.text.push_back(t);
  }
  return d;
}

// Waits until the console's buffer shows text (read through the console, not the terminal).
bool console_shows(const std::string& text, ConsoleDump* last = nullptr, int timeout_ms = 20000) {
  ConsoleDump d;
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    d = console_dump();
    if (d.contains(text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (last) *last = d;
  return d.contains(text);
}

std::string dump_text(const ConsoleDump& d) {
  std::string all;
  for (const std::string& t : d.text) all += t + "\n";
  return all;
}

// While the window is too small for the grid, no press reaches the dialogs: the keys that
// once went through the whole installation do nothing. Esc offers to leave, another key takes
// the offer back, Esc twice leaves with code 0.
TEST(WindowsInstaller, SmallConsoleTakesNoKeysAndEscTwiceLeaves) {
  REQUIRE_WIN_E2E();
  std::error_code ec;
  fs::remove_all(PREFIX + "/drive_c/Games", ec);
  WinRun r;
  ASSERT_TRUE(r.start("orvne10d.exe", 70, 20));
  AWAIT(r, "Please enlarge the console window to at least 80 x 25 (now 70 x 20).");
  for (int i = 0; i < 6; ++i) r.tmux.key("Enter");
  r.tmux.keys({"Down", "Enter", "Enter"});
  r.tmux.key("Escape");
  AWAIT(r, "Leave the installer? Press Esc again to leave, any other key to wait");
  AWAIT(r, "for 80 x 25 (now 70 x 20).");
  r.tmux.text("x");
  AWAIT(r, "Esc leaves.");
  EXPECT_EQ(r.tmux.screen().find("Leave the installer?"), std::string::npos);
  EXPECT_FALSE(r.tmux.exited());
  EXPECT_FALSE(fs::exists(PREFIX + "/drive_c/Games"));
  r.tmux.key("Escape");
  AWAIT(r, "Leave the installer?");
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(20000), 0);
  expect_given_back(r);
  EXPECT_EQ(r.tmux.rows()[0], LOADED);
  EXPECT_FALSE(fs::exists(PREFIX + "/drive_c/Games"));
}

// A console that grows without telling (no size record, as Wine's console in a terminal and
// other hosts do): the request goes by itself, and the installer goes on where it was.
TEST(WindowsInstaller, ConsoleThatGrowsWithoutARecordShowsTheGridAgain) {
  REQUIRE_WIN_E2E();
  WinRun r;
  ASSERT_TRUE(r.start("orvne10d.exe", 70, 20));
  AWAIT(r, "Please enlarge the console window to at least 80 x 25 (now 70 x 20).");
  r.tmux.keys({"Enter", "Enter"});
  ProcessResult grown = run_probe({"window", "80", "25"});
  ASSERT_EQ(grown.exit_code, 0) << grown.out << grown.err;
  // No key follows: only the program's own look at the size can bring the grid back.
  ConsoleDump d;
  ASSERT_TRUE(console_shows("This install program will install", &d)) << dump_text(d);
  EXPECT_EQ(d.window_cols, 80);
  EXPECT_EQ(d.window_rows, 25);
  EXPECT_FALSE(d.contains("Please enlarge"));
  // The keys pressed while the grid was hidden did nothing: Enter goes to the first page.
  r.tmux.key("Enter");
  ASSERT_TRUE(console_shows("(continued on next screen)", &d)) << dump_text(d);
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(20000), 0);
}

// The reference: the screen at the first wait that shows a box of the kind, as the headless
// binding saw the same installer sequence, driven by the keys given.
ScreenSnapshot reference_screen(const std::string& kind, std::initializer_list<int> keys_before) {
  using namespace harness;
  Sandbox box;
  RunPlan plan;
  plan.members = {{"readme.txt", text_bytes("Read me.", 1)}};
  plan.script = [&] {
    keys(keys_before);
    keys({KEY_ESCAPE, KEY_ENTER, KEY_ESCAPE, KEY_ENTER});
  };
  Outcome o = run_install(box, plan);
  for (const ScreenSnapshot& s : o.screens)
    if (box_kind(find_box(s)) == kind) return s;
  return {};
}

// The attributes of the grid (at the console's top left) against the reference screen; the
// cells that differ, as "col,row: got want".
std::string attribute_differences(const ConsoleDump& d, const ScreenSnapshot& want) {
  std::string diff;
  if (want.cells.size() != 2000) return "no reference screen";
  if (d.attrs.size() < 25) return "no console read";
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      int got = col < static_cast<int>(d.attrs[row].size()) ? d.attrs[row][col] : -1;
      if (got != want.attr(col, row) && diff.size() < 400)
        diff += std::to_string(col) + "," + std::to_string(row) + ": " + std::to_string(got) + " " +
                std::to_string(want.attr(col, row)) + "; ";
    }
  return diff;
}

// What the program wrote into the console, read back through the console API by a helper
// attached to it: every attribute of the grid as the core drew it. (Wine's renderer in a
// terminal shows holes in the backgrounds; the cells themselves are whole.)
TEST(WindowsInstaller, TheConsoleHoldsTheScreensAttributes) {
  REQUIRE_WIN_E2E();
  struct Case {
    const char* kind;
    std::initializer_list<int> keys;
    std::vector<std::pair<std::string, std::string>> tmux_steps;  // a key, then what to wait for
    const char* shows;
    std::vector<int> colours;  // attributes of the text screen's table that the screen has
  };
  const Case cases[] = {
      {.kind = "welcome", .keys = {}, .tmux_steps = {},
       .shows = "This install program will install",
       .colours = {0x08, 0x77, 0x70, 0x17, 0x1F, 0x4F, 0x00}},
      {.kind = "directory", .keys = {KEY_ENTER, KEY_ENTER, KEY_ENTER},
       .tmux_steps = {{"Enter", "(continued on next screen)"}, {"Enter", "Accept"}, {"Enter", "C:\\Games\\Orvane"}},
       .shows = "Install directory:", .colours = {0x08, 0x77, 0x70, 0x17, 0x1F, 0x30, 0x00}},
  };
  WinRun r;
  ASSERT_TRUE(r.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ScreenSnapshot want = reference_screen(c.kind, c.keys);
    ASSERT_EQ(want.cells.size(), 2000u);
    std::set<int> colours;
    for (uint16_t cell : want.cells) colours.insert(cell >> 8);
    for (int a : c.colours) EXPECT_TRUE(colours.count(a)) << a;
    for (const auto& [key, awaited] : c.tmux_steps) {
      r.tmux.key(key);
      AWAIT(r, awaited);
    }
    ConsoleDump d;
    ASSERT_TRUE(console_shows(c.shows, &d)) << dump_text(d);
    // The console host may be a frame behind: read again until the rows are written.
    std::string diff = attribute_differences(d, want);
    for (int i = 0; i < 50 && !diff.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      diff = attribute_differences(d = console_dump(), want);
    }
    EXPECT_EQ(diff, "") << dump_text(d);
  }
  r.tmux.key("Escape");
  AWAIT(r, "Install has not been completed.");
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(20000), 0);
}

// A symbolic or hard link under a member's name, in the install directory or the Start-menu
// folder, is replaced by a new file: the file it leads to keeps its bytes.
TEST(WindowsInstaller, LinksUnderMemberNamesAreReplacedNotWrittenThrough) {
  REQUIRE_WIN_E2E();
  StartMenuFolder menu;
  WinRun r;
  std::string dir = r.root / "games/Orvane", folder = menu.programs + "/Orvane", outside = r.root / "outside";
  fs::create_directories(dir);
  fs::create_directories(folder);
  fs::create_directories(outside);
  struct Link {
    std::string at, victim;
    char kind;  // 's' symbolic link, 'h' hard link
  };
  const std::vector<Link> links = {
      {dir + "/readme.txt", outside + "/sym.txt", 's'},
      {dir + "/order.txt", outside + "/hard.txt", 'h'},
      {folder + "/contest.txt", outside + "/menu_sym.txt", 's'},
      {folder + "/setup.pif", outside + "/menu_hard.pif", 'h'},
  };
  for (const Link& l : links) {
    ASSERT_TRUE(write_file_bytes(l.victim, std::vector<uint8_t>{'v', 'i', 'c', 't', 'i', 'm'}));
    if (l.kind == 'h') {
      ASSERT_EQ(link(l.victim.c_str(), l.at.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(l.victim.c_str(), l.at.c_str()), 0);
    }
  }
  ASSERT_TRUE(r.start());
  std::string typed = windows_path(dir);
  to_directory(r, typed, false);
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(20000), 0);
  for (const Link& l : links) {
    SCOPED_TRACE(l.at);
    EXPECT_EQ(read_file_bytes(l.victim), (std::vector<uint8_t>{'v', 'i', 'c', 't', 'i', 'm'}));
    struct stat st {};
    ASSERT_EQ(lstat(l.at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    std::string name = fs::path(l.at).filename().string();
    if (name.ends_with(".pif")) {
      EXPECT_EQ(read_file_bytes(l.at), demo_pif_for(name.substr(0, name.size() - 4), typed));
    } else {
      EXPECT_EQ(read_file_bytes(l.at), demo_file(name));
    }
  }
  // Nothing of the installer's own is left beside the members.
  for (const std::string& d : {dir, folder})
    for (auto& e : fs::directory_iterator(d)) EXPECT_FALSE(e.path().filename().string().starts_with("~orv")) << e.path();
}

// A symbolic link at the product's Start-menu folder is not entered: the step reports "Unable
// to add to Windows start menu", the directory it leads to gets nothing, and the installation
// completes. Wine shows a host link to a directory as that directory, except through the final
// path of a handle, which is what gives it away.
TEST(WindowsInstaller, AStartMenuFolderThatIsALinkIsNotEntered) {
  REQUIRE_WIN_E2E();
  for (bool absolute : {true, false}) {
    SCOPED_TRACE(absolute ? "absolute link" : "relative link");
    StartMenuFolder menu;
    WinRun r;
    std::string dir = r.root / "games/Orvane", outside = r.root / "outside", folder = menu.programs + "/Orvane";
    fs::create_directories(dir);
    fs::create_directories(outside);
    std::string target = absolute ? outside : fs::relative(outside, menu.programs).string();
    ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
    ASSERT_TRUE(r.start());
    to_directory(r, windows_path(dir), false);
    AWAIT(r, "Add to Windows start menu?");
    r.tmux.key("Enter");
    AWAIT(r, "Unable to add to Windows start menu");
    r.tmux.key("Enter");
    AWAIT(r, "Installation complete.");
    EXPECT_FALSE(r.tmux.screen().find("Windows start menu under") != std::string::npos) << r.tmux.screen();
    r.tmux.key("Enter");
    EXPECT_EQ(r.tmux.wait_exit(20000), 0);
    EXPECT_TRUE(fs::is_empty(outside));
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file_bytes(dir + "/readme.txt"), demo_file("readme.txt"));
  }
}

// The member's COMP header in the installer file: archive start from the MZ page fields, then
// the member's stored offset.
size_t member_header_at(const std::vector<uint8_t>& file, const std::string& name) {
  int64_t start = mz_archive_start(file.data());
  int32_t count = le32_get_signed(&file[start + ARCHIVE_COUNT_FIELD]);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = &file[start + archive_data_base(i)];
    if (std::strncmp(reinterpret_cast<const char*>(e), name.c_str(), ARCHIVE_NAME_BYTES) == 0)
      return static_cast<size_t>(start + le32_get(e + ARCHIVE_ENTRY_OFFSET_FIELD));
  }
  return 0;
}

TEST(WindowsInstaller, CorruptMemberShowsTheErrorAndEndsWithCodeOne) {
  REQUIRE_WIN_E2E();
  WinRun r(false);
  std::vector<uint8_t> file = read_file_bytes(win_installer());
  size_t at = member_header_at(file, "levels.dat");
  ASSERT_NE(at, 0u);
  ASSERT_EQ(std::memcmp(&file[at], "COMP", 4), 0);
  file[at + 12] ^= 0x10;  // one bit of the checksum
  ASSERT_TRUE(write_file_bytes(r.work + "/orvne10d.exe", file));
  ASSERT_TRUE(r.start());
  std::string dir = r.root / "inst";
  to_directory(r, windows_path(dir));
  AWAIT(r, "Installation archive file is corrupt");
  EXPECT_NE(r.tmux.screen().find("Error"), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, PROMPT);
  std::vector<std::string> rows = r.tmux.rows();
  EXPECT_EQ(rows[0], LOADED);
  EXPECT_EQ(rows[1], "Installation archive file is corrupt");
  EXPECT_EQ(rows[2], PROMPT);
  r.tmux.text("q");
  EXPECT_EQ(r.tmux.wait_exit(20000), 1);
  expect_given_back(r);
  // The members before the damaged one stay installed, nothing of it or after it.
  EXPECT_EQ(read_file_bytes(dir + "/contest.txt"), demo_file("contest.txt"));
  EXPECT_FALSE(fs::exists(dir + "/sprites.dat"));
}

TEST(WindowsInstaller, ConsolePhaseEndings) {
  REQUIRE_WIN_E2E();
  struct Case {
    const char* what;
    std::function<void(const std::string& work)> prepare;
    std::string program;  // as Wine is given it
    std::string message;
  };
  const std::string program = WIN_DIR + "/orvne10d.exe";
  const std::vector<Case> cases = {
      {.what = "no installer file in the current directory", .prepare = [](const std::string&) {},
       .program = program,
       .message = "Error: Could not open installation archive file 'orvne10d.exe'"},
      {.what = "the Windows program without an archive behind it",
       .prepare = [&](const std::string& work) { fs::copy_file(program, work + "/orvne10d.exe"); },
       .program = "orvne10d.exe",
       .message = "Error: Invalid installation archive file 'orvne10d.exe'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WinRun r(false);
    c.prepare(r.work);
    ASSERT_TRUE(r.start(c.program));
    AWAIT(r, PROMPT);
    std::vector<std::string> rows = r.tmux.rows();
    EXPECT_EQ(rows[0], c.message);
    EXPECT_EQ(rows[1], PROMPT);
    EXPECT_FALSE(r.tmux.exited());
    r.tmux.text("q");
    EXPECT_EQ(r.tmux.wait_exit(20000), 1);
    rows = r.tmux.rows();
    EXPECT_EQ(rows[1], PROMPT);
    expect_given_back(r);
  }
}

// A FIFO, or a host link to a device, under a member's name: Wine refuses to rename over it,
// so the installer says it could not create the file, without opening it (nothing waits).
TEST(WindowsInstaller, AFifoOrADeviceLinkUnderAMemberNameIsRefused) {
  REQUIRE_WIN_E2E();
  for (const char* kind : {"fifo", "device link"}) {
    SCOPED_TRACE(kind);
    WinRun r;
    std::string dir = r.root / "inst";
    fs::create_directories(dir);
    std::string at = dir + "/levels.dat";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink("/dev/null", at.c_str()), 0);
    }
    ASSERT_TRUE(r.start());
    to_directory(r, windows_path(dir), false);
    AWAIT(r, "Could not create file 'levels.dat'");
    r.tmux.key("Enter");
    AWAIT(r, PROMPT);
    r.tmux.text("q");
    EXPECT_EQ(r.tmux.wait_exit(20000), 1);
    struct stat st {};
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    EXPECT_EQ(std::string(kind) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true);
    EXPECT_EQ(read_file_bytes(dir + "/contest.txt"), demo_file("contest.txt"));
    for (auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with("~orv")) << e.path();
  }
}

// ---- Wine's windowed console under a private X server ----
// There the console behaves like a real one: mouse records, Ctrl+C and Ctrl+Break as key
// records. The screen is read as pixels: a focused button's bar is red on the console's palette.

// Starts argv with extra environment, output to log; returns the pid (or -1).
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
            const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int null = open("/dev/null", O_RDONLY);
  if (fd < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
  dup2(null, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

bool x_tools(std::string& why) {
  for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
    int st = -1;
    shell(std::string("command -v ") + tool + " >/dev/null 2>&1", &st);
    if (st != 0) {
      why = std::string(tool) + " is not installed";
      return false;
    }
  }
  return true;
}

int wait_pid(pid_t pid) {
  int st = 0;
  if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// An X server and a wineserver for a prefix of their own: the windows of a prefix's desktop
// need the display that its first program had, so this prefix never meets a session without
// one. The server's output goes to a log, and both are ended with the session.
struct XSession {
  TempDir root;
  std::string display, prefix = WIN_DIR + "/prefix-x";
  pid_t xserver = -1;
  bool wine_server = false;

  std::vector<std::string> env() const {
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=" + display,
            "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  }
  std::string xdotool(const std::string& args) const {
    // Bounded: a search that never finds its window must fail the test, not hang the run.
    return shell("DISPLAY=" + display + " timeout 60 xdotool " + args + " 2>/dev/null");
  }
  bool start() {
    // The server picks a free display and names it on the pipe once it accepts clients.
    int ready[2];
    if (pipe(ready) != 0) return false;
    xserver = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "800x600x24", "-nolisten",
                     "tcp"},
                    root.path, {}, root / "x.log");
    close(ready[1]);
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) return false;
    display = ":" + number;
    // A persistent server; it leaves the foreground at once. The first program makes the prefix.
    fs::create_directories(prefix);
    wine_server = wait_pid(spawn({"wineserver", "-p"}, root.path, env(), root / "wineserver.log")) == 0;
    return wine_server && wait_pid(spawn({WINE, "cmd", "/c", "exit"}, root.path, env(), root / "prefix.log")) == 0;
  }
  ~XSession() {
    if (wine_server) wait_pid(spawn({"wineserver", "-k"}, root.path, env(), root / "wineserver.log"));
    if (xserver > 0) {
      kill(xserver, SIGTERM);
      wait_pid(xserver);
    }
  }
};

// Wine's windowed console running `cmd /c run.bat`, which runs the installer file and notes its
// exit code.
struct WindowedConsole {
  const XSession& x;
  TempDir root;
  std::string work, window;
  pid_t console = -1;
  int cell_w = 8, cell_h = 16;

  explicit WindowedConsole(const XSession& session) : x(session) {}

  // True once the console window is there.
  bool start() {
    work = root / "work";
    fs::create_directories(work);
    fs::copy_file(win_installer(), work + "/orvne10d.exe");
    std::ofstream(work + "/run.bat") << "orvne10d.exe\r\necho %ERRORLEVEL% > rc.txt\r\n";
    console = spawn({"wineconsole", "cmd", "/c", "run.bat"}, work, x.env(), root / "console.log");
    window = x.xdotool("search --sync --onlyvisible --name cmd");
    window = window.substr(0, window.find('\n'));
    if (window.empty()) return false;
    std::istringstream geometry(x.xdotool("getwindowgeometry --shell " + window));
    int width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
      auto value = [&](const char* key) { return std::stoi(line.substr(std::strlen(key))); };
      if (line.rfind("WIDTH=", 0) == 0) width = value("WIDTH=");
      if (line.rfind("HEIGHT=", 0) == 0) height = value("HEIGHT=");
    }
    // The binding's buffer is the window: 80 x 25 cells.
    cell_w = width / 80;
    cell_h = height / 25;
    return cell_w > 0 && cell_h > 0;
  }

  struct Rgb {
    int r = -1, g = -1, b = -1;
  };
  // The pixel near the top-left corner of a cell, from a dump of the console window.
  Rgb cell_colour(int col, int row) const {
    std::string dump = shell("DISPLAY=" + x.display + " xwd -id " + window + " -silent 2>/dev/null");
    auto be32 = [&](size_t at) {
      return at + 4 <= dump.size() ? (uint32_t(uint8_t(dump[at])) << 24) | (uint32_t(uint8_t(dump[at + 1])) << 16) |
                                         (uint32_t(uint8_t(dump[at + 2])) << 8) | uint32_t(uint8_t(dump[at + 3]))
                                   : 0u;
    };
    // The dump's header: its own size, the bits per pixel, the bytes per line, the colour map
    // entries (12 bytes each) that come before the pixels.
    uint32_t header = be32(0), bits = be32(44), line = be32(48), colours = be32(76);
    if (header == 0) return {};
    size_t bytes = bits / 8;
    size_t px = static_cast<size_t>(col * cell_w + 1), py = static_cast<size_t>(row * cell_h + 1);
    size_t at = header + colours * 12 + py * line + px * bytes;
    if (bytes < 3 || at + 3 > dump.size()) return {};
    // Little-endian pixels: blue, green, red.
    return {static_cast<uint8_t>(dump[at + 2]), static_cast<uint8_t>(dump[at + 1]), static_cast<uint8_t>(dump[at])};
  }
  // Waits until the cell shows the background colour: 'r' red (the focused button), 'c' cyan
  // (an input field), 'b' blue (a box).
  bool wait_colour(int col, int row, char colour) const {
    auto is = [&](const Rgb& p) {
      bool lo_r = p.r >= 0 && p.r < 40, lo_g = p.g >= 0 && p.g < 40, lo_b = p.b >= 0 && p.b < 40;
      if (colour == 'r') return p.r > 100 && lo_g && lo_b;
      if (colour == 'c') return lo_r && p.g > 100 && p.b > 100;
      return lo_r && lo_g && p.b > 100;
    };
    for (int i = 0; i < 1000; ++i) {
      if (is(cell_colour(col, row))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void click(int col, int row) const {
    x.xdotool("mousemove --window " + window + " " + std::to_string(col * cell_w + cell_w / 2) + " " +
              std::to_string(row * cell_h + cell_h / 2) + " click 1");
  }
  void key(const std::string& name) const { x.xdotool("windowfocus --sync " + window + " key " + name); }
  // The exit code as cmd's ERRORLEVEL gave it, "" after the timeout.
  std::string wait_exit() const {
    for (int i = 0; i < 1000; ++i) {
      std::string rc = slurp(work + "/rc.txt");
      if (rc.find('\n') != std::string::npos) return rc.substr(0, rc.find_first_of(" \r\n"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  ~WindowedConsole() {
    if (console > 0) {
      kill(console, SIGTERM);
      wait_pid(console);
    }
  }
};

TEST(WindowsConsole, MouseAndControlKeysFromAWindowedConsole) {
  REQUIRE_WIN_E2E();
  std::string why;
  ASSERT_TRUE(x_tools(why)) << why;
  // Where the boxes put their buttons (the same 80 x 25 layout as in the terminal): the welcome
  // box has Continue on row 13 and Exit on row 14; the first agreement page Continue on row 18
  // and Exit on row 19, the second Accept on row 16; the directory box its field on row 11 and
  // Ok on row 13; the question to create it Yes on row 13; the completion box spans rows 10 to
  // 14. A wait step names a cell inside the bar or box and the colour it must get.
  struct Step {
    char what;  // 'w': wait until the cell has the colour in key; 'c': left click; 'k': key
    int col, row;
    const char* key;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string rc;
    bool installs;
  } cases[] = {
      {.what = "a whole installation with the left button",
       .steps = {{'w', 20, 13, "r"}, {'c', 39, 13, ""}, {'w', 20, 18, "r"}, {'c', 39, 18, ""},
        {'w', 20, 16, "r"}, {'c', 39, 16, ""}, {'w', 14, 11, "c"}, {'c', 37, 13, ""},
        {'w', 30, 13, "r"}, {'c', 36, 13, ""}, {'w', 5, 12, "b"}, {'c', 40, 12, ""}},
       .rc = "0", .installs = true},
      {.what = "the left button on Continue, then on Exit",
       .steps = {{'w', 20, 13, "r"}, {'c', 39, 13, ""}, {'w', 20, 18, "r"}, {'c', 39, 19, ""}},
       .rc = "0", .installs = false},
      {.what = "Down and Enter",
       .steps = {{'w', 20, 13, "r"}, {'k', 0, 0, "Down"}, {'w', 20, 14, "r"}, {'k', 0, 0, "Return"}},
       .rc = "0", .installs = false},
      // 0xC000013A, the status of a console program ended by Ctrl+C, as cmd prints it.
      {.what = "Ctrl+C", .steps = {{'w', 20, 13, "r"}, {'k', 0, 0, "ctrl+c"}}, .rc = "-1073741510",
       .installs = false},
      {.what = "Ctrl+Break", .steps = {{'w', 20, 13, "r"}, {'k', 0, 0, "ctrl+Break"}},
       .rc = "-1073741510", .installs = false},
  };
  XSession x;
  ASSERT_TRUE(x.start()) << slurp(x.root / "x.log") << slurp(x.root / "wineserver.log");
  // The default install directory on this prefix's C: drive (no Start-menu folder there).
  const std::string games = x.prefix + "/drive_c/Games", installed = games + "/Orvane";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(games, ec);
    WindowedConsole con(x);
    ASSERT_TRUE(con.start()) << slurp(con.root / "console.log");
    for (const Step& s : c.steps) {
      if (s.what == 'w') {
        bool shown = con.wait_colour(s.col, s.row, s.key[0]);
        WindowedConsole::Rgb p = con.cell_colour(s.col, s.row);
        ASSERT_TRUE(shown) << "colour " << s.key << " at " << s.col << "," << s.row << ", seen " << p.r << " " << p.g
                           << " " << p.b;
      }
      if (s.what == 'c') con.click(s.col, s.row);
      if (s.what == 'k') con.key(s.key);
    }
    EXPECT_EQ(con.wait_exit(), c.rc);
    EXPECT_EQ(fs::exists(installed), c.installs);
    if (!c.installs) continue;
    for (const char* m : DEMO_MEMBERS) {
      std::string name = m;
      if (name.ends_with(".pif"))
        EXPECT_EQ(read_file_bytes(installed + "/" + name),
                  demo_pif_for(name.substr(0, name.size() - 4), "C:\\Games\\Orvane"))
            << name;
      else
        EXPECT_EQ(read_file_bytes(installed + "/" + name), demo_file(name)) << name;
    }
  }
  std::error_code ec;
  fs::remove_all(games, ec);
}

// ---- arcv.exe ----

ProcessResult wine_run(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {WINE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd, wine_env(), "", 120000);
}

std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

TEST(ArcvExe, CreateListTestExtractMatchThePosixTool) {
  REQUIRE_WIN_E2E();
  TempDir t;
  std::string in = t / "in", out = t / "out";
  fs::create_directories(in);
  std::vector<std::string> names = {"readme.txt", "orvane.pif", "levels.dat", "orvane.exe"};
  for (const std::string& n : names) fs::copy_file(demo_dir() + "/files/" + n, in + "/" + n);
  const std::string arcv_exe = WIN_DIR + "/arcv.exe";

  std::vector<std::string> create = {arcv_exe, "create", "win.exe"};
  for (const std::string& n : names) create.push_back("in\\" + n);
  ProcessResult c = wine_run(create, t.path);
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  std::vector<std::string> native = {build_path("arcv"), "create", t / "posix.exe"};
  for (const std::string& n : names) native.push_back(in + "/" + n);
  ProcessResult p = run_process(native, t.path);
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(read_file_bytes(t / "win.exe"), read_file_bytes(t / "posix.exe"));

  // A directory as the input: its files sorted by name, listed through the Windows services.
  ProcessResult dir = wine_run({arcv_exe, "create", "dir.exe", "in"}, t.path);
  ASSERT_EQ(dir.exit_code, 0) << dir.out << dir.err;
  ProcessResult pdir = run_process({build_path("arcv"), "create", t / "posixdir.exe", in}, t.path);
  ASSERT_EQ(pdir.exit_code, 0) << pdir.err;
  EXPECT_EQ(read_file_bytes(t / "dir.exe"), read_file_bytes(t / "posixdir.exe"));
  // An existing output is replaced only when asked to.
  ProcessResult again = wine_run(create, t.path);
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  create.insert(create.begin() + 2, "--force");
  EXPECT_EQ(wine_run(create, t.path).exit_code, 0);
  EXPECT_EQ(read_file_bytes(t / "win.exe"), read_file_bytes(t / "posix.exe"));

  ProcessResult l = wine_run({arcv_exe, "list", "win.exe"}, t.path);
  ProcessResult pl = run_process({build_path("arcv"), "list", t / "posix.exe"}, t.path);
  EXPECT_EQ(l.exit_code, 0);
  EXPECT_EQ(without_cr(l.out), pl.out);

  EXPECT_EQ(wine_run({arcv_exe, "test", "win.exe"}, t.path).exit_code, 0);
  // A damaged member fails the test.
  std::vector<uint8_t> damaged = read_file_bytes(t / "win.exe");
  size_t at = member_header_at(damaged, "levels.dat");
  ASSERT_NE(at, 0u);
  damaged[at + 12] ^= 0x10;
  ASSERT_TRUE(write_file_bytes(t / "damaged.exe", damaged));
  ProcessResult bad = wine_run({arcv_exe, "test", "damaged.exe"}, t.path);
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE((bad.out + bad.err).find("levels.dat"), std::string::npos);

  ProcessResult x = wine_run({arcv_exe, "extract", "win.exe", "out"}, t.path);
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  for (const std::string& n : names) EXPECT_EQ(read_file_bytes(out + "/" + n), demo_file(n)) << n;
}

// The Windows program in front: arcv.exe makes the same installer file as the build did with
// the POSIX arcv, and its page fields put the archive right behind the whole program.
TEST(ArcvExe, WindowsInstallerFileWithTheProgramInFront) {
  REQUIRE_WIN_E2E();
  TempDir t;
  std::vector<std::string> args = {WIN_DIR + "/arcv.exe", "create", "--stub", windows_path(WIN_DIR + "/orvne10d.exe"),
                                   "orvne10d.exe"};
  for (const char* m : DEMO_MEMBERS) args.push_back(windows_path(demo_dir() + "/files/" + m));
  ProcessResult c = wine_run(args, t.path);
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  std::vector<uint8_t> made = read_file_bytes(t / "orvne10d.exe");
  EXPECT_EQ(made, read_file_bytes(win_installer()));

  std::vector<uint8_t> program = read_file_bytes(WIN_DIR + "/orvne10d.exe");
  ASSERT_GT(made.size(), program.size());
  EXPECT_EQ(mz_archive_start(made.data()), static_cast<int64_t>(program.size()));
  EXPECT_EQ(std::memcmp(&made[program.size()], ARCHIVE_MAGIC, 4), 0);
  // Only the two page fields differ from the program as linked.
  std::vector<uint8_t> front(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(program.size()));
  for (size_t i = MZ_LAST_PAGE_FIELD; i < MZ_PAGES_FIELD + 2; ++i) front[i] = program[i];
  EXPECT_TRUE(front == program);
}

}  // namespace
