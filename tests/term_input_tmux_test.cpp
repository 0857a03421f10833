// Keys typed into a tmux pane (a terminal without the kitty keyboard protocol) reach the
// keyboard driver with the values a PC keyboard gives, and the pane is given back as found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {
struct Tmux {
  std::string socket = "orv-input-" + std::to_string(getpid());
  ProcessResult run(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-L", socket, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, "/", {}, "", 10000);
  }
  std::string pane() { return run({"capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", "t"}).out; }
  size_t seen = 0;  // pane text already matched
  // Waits until text appears in the pane after what earlier waits matched.
  bool wait_for(const std::string& text, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 50) {
      size_t at = pane().find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      usleep(50000);
    }
    return false;
  }
  ~Tmux() { run({"kill-server"}); }
};

TEST(TermInputTmux, EveryKeyOfTheTableReachesTheDriver) {
  ASSERT_EQ(access("/usr/bin/tmux", X_OK), 0) << "tmux is not installed (apt-get install tmux)";
  Tmux t;
  std::string cmd = "stty -a > modes.before; " + build_path("keyview") +
                    "; echo \"exit $?\"; stty -a > modes.after; sleep 60";
  char dir[] = "/tmp/orv-tmux-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ProcessResult started = t.run({"new-session", "-d", "-s", "t", "-x", "100", "-y", "200", "-c", dir, cmd});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.pane();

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
      {{"C-b", "C-a", "M-x"}, "key 0x0062 'b'\nkey 0x0061 'a'\nkey 0x0078 'x'"},
      {{"C-Up", "M-Left"}, "key 0x4800\nkey 0x4B00"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    args.push_back("q");  // a marker: nothing else may arrive between the keys and it
    t.run(args);
    EXPECT_TRUE(t.wait_for(c.lines + "\nkey 0x0071 'q'\n")) << c.keys[0] << "\n" << t.pane();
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
  t.run({"send-keys", "-t", "t", "-l", text});
  EXPECT_TRUE(t.wait_for(lines)) << t.pane();
  t.run({"send-keys", "-t", "t", "Escape"});
  ASSERT_TRUE(t.wait_for("key 0x001B\n"));
  t.run({"send-keys", "-t", "t", "Escape"});
  ASSERT_TRUE(t.wait_for("key 0x001B\nkeyview: done\nexit 0")) << t.pane();
  usleep(200000);
  std::string before = run_process({"/bin/cat", std::string(dir) + "/modes.before"}, "/").out;
  std::string after = run_process({"/bin/cat", std::string(dir) + "/modes.after"}, "/").out;
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before, after) << "the pane's terminal modes changed";
  run_process({"/bin/rm", "-rf", dir}, "/");
}
}  // namespace
