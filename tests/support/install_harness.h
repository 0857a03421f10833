// Headless runs of the whole install sequence for the install tests: a sandboxed C: drive and
// working directory, a scripted user, the screen at every wait, and what the run left behind.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/encoder.h"
#include "entry/final_exit.h"
#include "entry/product_testing.h"
#include "input/keyboard.h"
#include "install/install.h"
#include "platform/binding.h"
#include "support/headless_internal.h"
#include "support/headless.h"
#include "support/child.h"
#include "support/installer_file.h"
#include "support/screen_snapshot.h"

namespace harness {

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
inline std::string trim(std::string s) {
  s = rtrim(s);
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? "" : s.substr(i);
}

// A box as it appears on the screen: frame position and size, its text lines (the rows above
// the first button or field, blank rows included), its buttons and its input field.
struct Box {
  bool found = false;
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::string> texts;
  std::vector<std::string> buttons;
  int focused = -1;        // index into buttons of the bar drawn focused
  bool has_input = false;
  std::string input;       // the field's text
  int input_row = -1;
};

// Reads the first box found from the top of the screen.
inline Box find_box(const ScreenSnapshot& s) {
  Box b;
  for (int r = 0; r < 25 && !b.found; ++r)
    for (int c = 0; c < 80; ++c)
      if (s.ch(c, r) == 0xC9 && s.attr(c, r) == 0x17) {
        b.found = true;
        b.x = c;
        b.y = r;
        break;
      }
  if (!b.found) return b;
  int c = b.x + 1;
  while (c < 80 && s.ch(c, b.y) == 0xCD) ++c;
  b.w = c - b.x + 1;
  int r = b.y + 1;
  while (r < 25 && s.ch(b.x, r) == 0xBA) ++r;
  b.h = r - b.y + 1;
  int first_focusable = -1;
  for (int row = b.y + 1; row < b.y + b.h - 1; ++row) {
    std::string text;
    for (int col = b.x + 1; col < b.x + b.w - 1; ++col) text += static_cast<char>(s.ch(col, row));
    uint8_t edge = s.attr(b.x + 1, row);
    bool button = edge == 0x17 || edge == 0x4F || edge == 0x10 || edge == 0x40;
    bool input = s.attr(b.x + 2, row) == 0x30;
    // A text line is written in 0x1F from the third column; an empty one looks like the
    // interior, which a button bar never does unless it is unfocused and unlabelled.
    bool blank = trim(text).empty();
    if (input) {
      b.has_input = true;
      b.input = rtrim(text.substr(2));
      b.input_row = row;
      if (first_focusable < 0) first_focusable = row;
    } else if (!blank && button && s.attr(b.x + 2, row) != 0x1F) {
      if (edge == 0x4F || edge == 0x40) b.focused = static_cast<int>(b.buttons.size());
      b.buttons.push_back(trim(text));
      if (first_focusable < 0) first_focusable = row;
    }
  }
  int text_end = first_focusable < 0 ? b.y + b.h - 1 : first_focusable - 1;
  for (int row = b.y + 1; row < text_end; ++row) {
    std::string text;
    for (int col = b.x + 2; col < b.x + b.w - 1; ++col) text += static_cast<char>(s.ch(col, row));
    b.texts.push_back(rtrim(text));
  }
  return b;
}

// What the test wants of a run.
struct RunPlan {
  std::vector<TestMember> members;
  bool sold = false;
  // Overrides of the product configuration (null: the edition's own).
  const char* title = nullptr;
  const char* command = nullptr;
  const char* name = nullptr;
  const char* default_dir = nullptr;
  bool programs_folder = true;                      // $HOME/Windows/StartM~1/Programs exists
  std::function<void(const std::string& home, const std::string& work)> prepare;
  std::function<void()> script;                     // headless_script_* calls, in the child
  std::function<void()> before_run;                 // e.g. fault injection, limits, in the child
};

struct Outcome {
  int exit_code = -1;
  int term_signal = 0;
  std::string out, err;
  std::vector<ScreenSnapshot> screens;      // the screen at each wait, in order
  std::vector<std::string> extracting;  // member names shown in "Extracting" boxes, in order
  std::string cwd_at_exit;          // the current directory when the screen was restored
  bool restored = false;            // the display was given back
  bool uninstalled = false;         // the keyboard was given back
  std::string home, work;           // the sandbox (removed with the Sandbox)
};

struct Sandbox {
  TempDir root;
  std::string home, work, log;
  Sandbox() {
    home = root / "home";
    work = root / "work";
    log = root / "log";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(log);
  }
};

// Child-side recording, written to files because the child ends through the sequence's exit.
inline std::string& child_log_dir() {
  static std::string dir;
  return dir;
}

inline void record_screen(int) {
  // Only the full screen: the key prompt of a failed run waits on the console.
  if (!headless_display_active()) return;
  append_snapshot(child_log_dir() + "/screens", headless_snapshot());
}

// Every presented frame is looked at for the per-file status box.
inline void recording_present(const uint16_t* cells, int col, int row, int visible) {
  headless_display_present(cells, col, row, visible);
  static std::string last_seen;
  for (int r = 0; r + 1 < 25; ++r) {
    for (int c = 0; c + 12 <= 80; ++c) {
      if (static_cast<char>(cells[r * 80 + c]) != 'E') continue;
      std::string t;
      for (int i = 0; i < 12; ++i) t += static_cast<char>(cells[r * 80 + c + i]);
      if (t != "Extracting  ") continue;
      std::string name;
      for (int i = 0; i < 12; ++i) name += static_cast<char>(cells[(r + 1) * 80 + c + i]);
      name = rtrim(name);
      if (name != last_seen) {
        last_seen = name;
        std::string line = name + "\n";
        append_file_bytes(child_log_dir() + "/extracting", line.data(), line.size());
      }
    }
  }
}

inline void recording_restore() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) append_file_bytes(child_log_dir() + "/cwd", cwd, std::strlen(cwd));
  headless_display_restore();
}

inline void recording_uninstall() {
  append_file_bytes(child_log_dir() + "/uninstalled", "1", 1);
  headless_input_uninstall();
}

inline const PlatformBinding* recording_binding() {
  static PlatformBinding b = [] {
    PlatformBinding r = *headless_binding();
    r.name = "headless-recording";
    r.display_present = recording_present;
    r.display_restore = recording_restore;
    r.input_uninstall = recording_uninstall;
    return r;
  }();
  return &b;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Runs the whole sequence in a child inside the sandbox and collects what it left.
inline Outcome run_install(Sandbox& box, const RunPlan& plan) {
  if (plan.programs_folder)
    std::filesystem::create_directories(box.home + "/Windows/StartM~1/Programs");
  InstallerLayout layout;
  layout.members = plan.members;
  write_file_bytes(box.work + "/orvne10d.exe", build_installer(layout));
  if (plan.prepare) plan.prepare(box.home, box.work);

  ChildResult r = run_in_child([&] {
    setenv("HOME", box.home.c_str(), 1);
    if (chdir(box.work.c_str()) != 0) _exit(98);
    child_log_dir() = box.log;
    headless_reset();
    platform_bind(recording_binding());
    headless_set_wait_hook(record_screen);
    if (plan.script) plan.script();
    if (plan.before_run) plan.before_run();
    char title[64];
    ProductInfo p = plan.sold ? product_sold_edition(title) : product_demo_edition(title);
    if (plan.title) p.title = plan.title;
    if (plan.default_dir) p.default_dir = plan.default_dir;
    if (plan.name) p.name = plan.name;
    if (plan.command) p.command = plan.command;
    run_install_sequence(p, fatal_exit);
  });
  Outcome o;
  o.exit_code = r.exit_code;
  o.term_signal = r.term_signal;
  o.out = r.out;
  o.err = r.err;
  o.screens = read_snapshots(box.log + "/screens");
  o.extracting = split_lines(read_file_text(box.log + "/extracting"));
  o.restored = file_exists(box.log + "/cwd");
  o.cwd_at_exit = read_file_text(box.log + "/cwd");
  o.uninstalled = file_exists(box.log + "/uninstalled");
  o.home = box.home;
  o.work = box.work;
  return o;
}

// Names the box on a screen by what it says: welcome, page1 to page3 (the sold edition), last
// (the demo's second page), directory, confirm, create, error, startmenu, complete; "none"
// without a box, "?" for any other.
inline std::string box_kind(const Box& b) {
  if (!b.found) return "none";
  auto has = [&](const std::string& t) {
    for (const std::string& l : b.texts)
      if (l == t) return true;
    return false;
  };
  if (has("This install program will install")) return "welcome";
  if (b.texts.empty()) return "?";
  const std::string& first = b.texts[0];
  if (first == "SOFTWARE AGREEMENT") return "page1";
  if (first == "SOFTWARE AGREEMENT (continued)") {
    if (!b.buttons.empty() && b.buttons[0] == "Continue") return "page2";
    return b.texts.size() == 12 ? "page3" : b.texts.size() == 10 ? "last" : "?";
  }
  if (first == "Install directory:") return "directory";
  if (first == "Install has not been completed.") return "confirm";
  if (first == "The directory") return "create";
  if (first == "Error") return "error";
  if (first == "Add to Windows start menu?") return "startmenu";
  if (first == "Installation complete.") return "complete";
  return "?";
}

// The boxes of every recorded screen, in order.
inline std::vector<Box> boxes_of(const Outcome& o) {
  std::vector<Box> out;
  for (const ScreenSnapshot& s : o.screens) out.push_back(find_box(s));
  return out;
}

// ---- Members ----

// A file of a test product: archived compressed or stored, and what the installed file must
// hold where a test says so.
struct ProductFile {
  std::string name;
  Bytes plain;  // the file's contents before any adaptation
  bool compress;
  Bytes expected = {};
};

inline std::vector<uint8_t> text_bytes(const std::string& line, int repeat) {
  std::string s;
  for (int i = 0; i < repeat; ++i) s += line + " " + std::to_string(i) + "\r\n";
  return bytes_of(s);
}

inline std::vector<uint8_t> compressed(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out;
  if (!member_compress(plain, COMPRESS_BEST, out)) std::abort();
  return out;
}

inline std::vector<TestMember> archive_of(const std::vector<ProductFile>& files) {
  std::vector<TestMember> out;
  for (const ProductFile& f : files) out.push_back({f.name, f.compress ? compressed(f.plain) : f.plain});
  return out;
}

// A 967-byte program information file with recognisable fields and distinct filler bytes, so
// that any byte the adaptation should not touch can be told apart.
inline std::vector<uint8_t> pif_bytes(uint8_t salt) {
  std::vector<uint8_t> p(967);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(0x40 + ((i * 7 + salt) % 61));
  p[0] = 0;
  p[1] = static_cast<uint8_t>(0xA5 ^ salt);  // checksum byte
  std::memcpy(&p[0x02], "Orvane                        ", 30);
  const char* prog = "A:\\OLD\\PROGRAM.EXE";
  std::memcpy(&p[0x24], prog, std::strlen(prog) + 1);
  const char* dir = "A:\\OLD";
  std::memcpy(&p[0x65], dir, std::strlen(dir) + 1);
  std::memcpy(&p[0x171], "MICROSOFT PIFEX\0", 16);
  std::memcpy(&p[0x187], "WINDOWS 386 3.0\0", 16);
  std::memcpy(&p[0x205], "WINDOWS VMM 4.0\0", 16);
  const char* icon = "A:\\OLD\\PROGRAM.ICO";
  std::memcpy(&p[0x273], icon, std::strlen(icon) + 1);
  return p;
}

// The adaptation as the installed file must show it: the three texts with their NULs over
// the original bytes, everything else as it was.
inline std::vector<uint8_t> adapted(std::vector<uint8_t> p, const std::string& program,
                                    const std::string& startup, const std::string& icon) {
  std::memcpy(&p[0x24], program.c_str(), program.size() + 1);
  std::memcpy(&p[0x65], startup.c_str(), startup.size() + 1);
  std::memcpy(&p[0x273], icon.c_str(), icon.size() + 1);
  return p;
}

// Keys: the scripted user.
inline void keys(std::initializer_list<int> ks) {
  for (int k : ks) headless_script_key(k);
}
// The scripted user's ways in: Enter on the welcome box and on every agreement page (two for
// the demo, three for the sold edition) up to the directory dialog; then Enter from the field
// to Ok, Ok on the default directory and Yes to create it, up to the extraction.
inline void script_to_directory(bool sold = false) {
  for (int i = 0; i < (sold ? 4 : 3); ++i) headless_script_key(KEY_ENTER);
}
inline void script_to_extraction(bool sold = false) {
  script_to_directory(sold);
  keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});
}
inline void click(int col, int row, int button = 1) {
  headless_script_mouse(button, col, row);
  headless_script_mouse(0, col, row);
}

}  // namespace harness
