// Keys typed into a tmux pane (a terminal without the kitty keyboard protocol) reach the
// keyboard driver with the values a PC keyboard gives, and the pane is given back as found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/installer_file.h"
#include "support/process.h"
#include "support/tmux.h"

namespace {

TEST(TermInputTmux, EveryKeyOfTheTableReachesTheDriver) {
  ASSERT_TRUE(tmux_available()) << "tmux is not installed (apt-get install tmux)";
  TmuxSession t;
  TempDir dir;
  std::string cmd = "stty -a > modes.before; " + build_path("keyview") +
                    "; echo \"exit $?\"; stty -a > modes.after; sleep 60";
  ASSERT_TRUE(t.start_command(cmd, dir.path, 100, 200)) << "tmux cannot start: " << t.why;
  ASSERT_TRUE(t.wait_for_next("keyview: typed keys")) << t.history();

  struct { std::vector<std::string> keys; std::string lines; } cases[] = {
      {{"Enter"}, "key 0x000D"},
      {{"Tab"}, "key 0x0009"},
      {{"BTab"}, "key 0x0009"},
      {{"BSpace"}, "key 0x0008"},
      {{"Space"}, "key 0x0020"},
      {{"Up", "Down", "Left", "Right"}, "key 0x4800\nkey 0x5000\nkey 0x4B00\nkey 0x4D00"},
      {{"Home", "End", "PPage", "NPage", "IC", "DC"},
       "key 0x4700\nkey 0x4F00\nkey 0x4900\nkey 0x5100\nkey 0x5200\nkey 0x5300"},
      {{"F1", "F2", "F3", "F4", "F5", "F6"},
       "key 0x3B00\nkey 0x3C00\nkey 0x3D00\nkey 0x3E00\nkey 0x3F00\nkey 0x4000"},
      {{"F7", "F8", "F9", "F10", "F11", "F12"},
       "key 0x4100\nkey 0x4200\nkey 0x4300\nkey 0x4400\nkey 0x5700\nkey 0x5800"},
      {{"S-Up", "S-Down"}, "key 0x0038 '8'\nkey 0x0032 '2'"},
      {{"S-F1", "S-F12"}, "key 0x3B00\nkey 0x5800"},
      // (Ctrl+C, Ctrl+Z and Ctrl+\ are job control; other Ctrl keys give the plain letter)
      {{"C-b", "C-a", "M-x"}, "key 0x0062 'b'\nkey 0x0061 'a'\nkey 0x0078 'x'"},
      {{"C-Up", "M-Left"}, "key 0x4800\nkey 0x4B00"},
  };
  for (auto& c : cases) {
    std::vector<std::string> keys = c.keys;
    keys.push_back("q");  // a marker: nothing else may arrive between the keys and it
    t.keys(keys);
    EXPECT_TRUE(t.wait_for_next(c.lines + "\nkey 0x0071 'q'\n")) << c.keys[0] << "\n" << t.history();
  }
  // Every printable character of the US layout, typed.
  std::string text, lines;
  for (int c = 0x20; c < 0x7F; ++c) {
    if (c == ';') continue;
    text.push_back(static_cast<char>(c));
    char line[32];
    std::snprintf(line, sizeof line, c == ' ' ? "key 0x%04X\n" : "key 0x%04X '%c'\n", c, c);
    lines += line;
  }
  text += ";.";
  lines += "key 0x003B ';'\nkey 0x002E '.'\n";
  t.text(text);
  EXPECT_TRUE(t.wait_for_next(lines)) << t.history();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for_next("key 0x001B\n"));
  t.key("Escape");
  ASSERT_TRUE(t.wait_for_next("key 0x001B\nkeyview: done\nexit 0")) << t.history();
  usleep(200000);
  std::string before = read_file_text(dir / "modes.before");
  std::string after = read_file_text(dir / "modes.after");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before, after) << "the pane's terminal modes changed";
}
}  // namespace
