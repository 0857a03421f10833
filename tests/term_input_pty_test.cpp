// The terminal input binding in a real pseudo-terminal: a small terminal model answers the
// program's queries as a kitty-protocol terminal or a legacy one would, sends keys and mouse
// reports, and checks afterwards that the terminal is left exactly as it was found.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/installer_file.h"
#include "support/process.h"

namespace {

// What the program switched on the terminal, followed through its output.
struct TermModel {
  bool kitty = false;             // answers the keyboard-flags query
  bool answer_attributes = true;  // answers the device-attributes query
  std::string before_cursor_answer;  // sent just before the cursor report (input in flight)
  std::map<int, bool> modes;      // private modes by number, true while set
  std::vector<int> stacks[2];     // keyboard-flag stacks of the main and alternate screens
  int cursor_queries = 0, kitty_pushes = 0;
  std::string pending;            // an escape sequence cut off at the end of a read

  bool alternate() const {
    auto it = modes.find(1049);
    return it != modes.end() && it->second;
  }
  int flags() const {
    const std::vector<int>& s = stacks[alternate() ? 1 : 0];
    return s.empty() ? 0 : s.back();
  }

  // Follows the program's output; returns what the terminal answers.
  std::string feed(const std::string& data) {
    std::string text = pending + data, answers;
    pending.clear();
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\x1b') continue;
      if (i + 1 >= text.size()) {
        pending = text.substr(i);
        break;
      }
      if (text[i + 1] != '[') continue;
      size_t j = i + 2;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) < 0x40 || static_cast<unsigned char>(text[j]) > 0x7E)) ++j;
      if (j >= text.size()) {
        pending = text.substr(i);
        break;
      }
      std::string body = text.substr(i + 2, j - i - 2);
      char final = text[j];
      i = j;
      char marker = !body.empty() && body[0] >= '<' && body[0] <= '?' ? body[0] : 0;
      std::string params = marker ? body.substr(1) : body;
      if (marker == '?' && (final == 'h' || final == 'l')) {
        size_t p = 0;
        while (p < params.size()) {
          size_t q = params.find(';', p);
          if (q == std::string::npos) q = params.size();
          modes[std::atoi(params.substr(p, q - p).c_str())] = final == 'h';
          p = q + 1;
        }
      } else if (final == 'u' && marker == '?') {
        if (kitty) answers += "\x1b[?" + std::to_string(flags()) + "u";
      } else if (final == 'u' && marker == '>' && kitty) {
        stacks[alternate() ? 1 : 0].push_back(std::atoi(params.c_str()));
        ++kitty_pushes;
      } else if (final == 'u' && marker == '<' && kitty) {
        int n = params.empty() ? 1 : std::atoi(params.c_str());
        std::vector<int>& s = stacks[alternate() ? 1 : 0];
        while (n-- > 0 && !s.empty()) s.pop_back();
      } else if (final == 'c' && !marker && (params.empty() || params == "0")) {
        if (answer_attributes) answers += "\x1b[?62;22c";
      } else if (final == 'n' && !marker && params == "6") {
        ++cursor_queries;
        answers += before_cursor_answer + "\x1b[5;1R";
      }
    }
    return answers;
  }
};

// A program on a pseudo-terminal that this test plays, answering as the model does.
struct Pty : PtySession {
  TermModel model;
  Pty() {
    answer = [this](const std::string& data) { return model.feed(data); };
  }
  // Here every wait reads on from where the previous one matched.
  bool wait_for(const std::string& text, int ms = 5000) { return wait_for_next(text, ms); }
  // The program with TERM set to term (null: unset), in cwd, and with standard error going to
  // error_file when one is given.
  void spawn(const std::vector<std::string>& args, bool controlling = true, const char* term = "xterm-256color",
             const std::string& error_file = "", const std::string& cwd = "") {
    PtySession::spawn(args, controlling, cwd, {term ? std::string("TERM=") + term : std::string("TERM")},
                      error_file);
  }
};

std::string keyview() { return build_path("keyview"); }

// The terminal after the program: the modes as found, nothing left switched on, no stack
// entry left, and no input left over for the shell.
void expect_given_back(Pty& t) {
  struct termios now;
  ASSERT_EQ(tcgetattr(t.slave, &now), 0);
  EXPECT_EQ(now.c_iflag, t.start_modes.c_iflag);
  EXPECT_EQ(now.c_oflag, t.start_modes.c_oflag);
  EXPECT_EQ(now.c_cflag, t.start_modes.c_cflag);
  EXPECT_EQ(now.c_lflag, t.start_modes.c_lflag);
  EXPECT_EQ(std::memcmp(now.c_cc, t.start_modes.c_cc, sizeof now.c_cc), 0);
  for (auto [mode, on] : t.model.modes) {
    if (mode == 25)
      EXPECT_TRUE(on) << "the cursor is left hidden";
    else
      EXPECT_FALSE(on) << "private mode " << mode << " left on";
  }
  for (int s = 0; s < 2; ++s) EXPECT_TRUE(t.model.stacks[s].empty()) << (s ? "alternate" : "main") << " screen keeps keyboard flags";
  int waiting = -1;
  ASSERT_EQ(ioctl(t.slave, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0) << "input left for the shell";
}

struct KeyCase {
  const char* kitty;   // press; the release is derived
  const char* legacy;  // what a terminal without the protocol sends
  const char* line;    // what keyview prints
};

const KeyCase KEYS[] = {
    {"\x1b[97u", "a", "key 0x0061 'a'"},
    {"\x1b[57441;2u\x1b[97;2u", "A", "key 0x0041 'A'"},
    {"\x1b[57441;2u\x1b[49;2u", "!", "key 0x0021 '!'"},
    {"\x1b[57442;5u\x1b[97;5u", "\x01", "key 0x0061 'a'"},  // Ctrl ignored, the letter delivered
    {"\x1b[13u", "\r", "key 0x000D"},
    {"\x1b[9u", "\t", "key 0x0009"},
    {"\x1b[57441;2u\x1b[9;2u", "\x1b[Z", "key 0x0009"},
    {"\x1b[127u", "\x7f", "key 0x0008"},
    {"\x1b[A", "\x1b[A", "key 0x4800"},
    {"\x1b[B", "\x1bOB", "key 0x5000"},
    {"\x1b[57441;2u\x1b[1;2A", "\x1b[1;2A", "key 0x0038 '8'"},
    {"\x1b[D", "\x1b[D", "key 0x4B00"},
    {"\x1b[C", "\x1b[C", "key 0x4D00"},
    {"\x1b[H", "\x1b[1~", "key 0x4700"},
    {"\x1b[F", "\x1b[4~", "key 0x4F00"},
    {"\x1b[5~", "\x1b[5~", "key 0x4900"},
    {"\x1b[6~", "\x1b[6~", "key 0x5100"},
    {"\x1b[2~", "\x1b[2~", "key 0x5200"},
    {"\x1b[3~", "\x1b[3~", "key 0x5300"},
    {"\x1b[P", "\x1bOP", "key 0x3B00"},
    {"\x1b[13~", "\x1bOR", "key 0x3D00"},
    {"\x1b[21~", "\x1b[21~", "key 0x4400"},
    {"\x1b[23~", "\x1b[23~", "key 0x5700"},
    {"\x1b[24~", "\x1b[24~", "key 0x5800"},
    {"\x1b[57414u", "\x1bOM", "key 0x000D"},
    {"\x1b[57410u", "/", "key 0x002F '/'"},
    {"\x1b[32u", " ", "key 0x0020"},
};

// The release event of a kitty press (the last event of it).
std::string kitty_release(const std::string& press) {
  size_t at = press.rfind('\x1b');
  std::string last = press.substr(at);
  std::string rest = press.substr(0, at);
  char final = last.back();
  last.pop_back();
  size_t semi = last.find(';');
  std::string mods = semi == std::string::npos ? "1" : last.substr(semi + 1);
  std::string number = semi == std::string::npos ? last.substr(2) : last.substr(2, semi - 2);
  if (number.empty()) number = "1";
  std::string r = "\x1b[" + number + ";" + mods + ":3" + final;
  // Modifier keys pressed before it are released after it.
  for (size_t p = rest.rfind('\x1b'); p != std::string::npos && !rest.empty(); p = p ? rest.rfind('\x1b', p - 1) : std::string::npos) {
    std::string ev = rest.substr(p);
    rest = rest.substr(0, p);
    ev.pop_back();  // 'u'
    size_t s = ev.find(';');
    r += ev.substr(0, s) + ";1:3u";
    if (p == 0) break;
  }
  return r;
}

TEST(TermInputPty, LegacyTerminalKeysReachTheDriverAndTheTerminalIsGivenBack) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.model.before_cursor_answer = "late typing\r";
  t.spawn({keyview()});
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
  // Without the text screen, nothing is switched on.
  for (int mode : {2004, 1000, 1002, 1006}) EXPECT_FALSE(t.model.modes[mode]) << "private mode " << mode;
  EXPECT_EQ(t.model.kitty_pushes, 0);
  for (const KeyCase& k : KEYS) {
    t.send(k.legacy);
    EXPECT_TRUE(t.wait_for(std::string(k.line) + "\r\n")) << k.line;
  }
  // A paste arrives as typed keys; Escape alone is a key once nothing follows it.
  t.send("\x1b[200~Hi!\x1b[201~");
  EXPECT_TRUE(t.wait_for("key 0x0048 'H'\r\nkey 0x0069 'i'\r\nkey 0x0021 '!'\r\n"));
  t.send("\x1b");
  ASSERT_TRUE(t.wait_for("key 0x001B\r\n"));
  t.send("\x1b");
  ASSERT_TRUE(t.wait_for("key 0x001B\r\n"));
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  EXPECT_TRUE(t.wait_for("keyview: done"));
  EXPECT_EQ(t.model.cursor_queries, 1) << "the drain asks for the cursor position once";
  expect_given_back(t);
}

TEST(TermInputPty, KittyTerminalSendsPressAndReleaseOfEveryKey) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.model.kitty = true;
  t.model.before_cursor_answer = "\x1b[13;1:3u";  // the release of the last key, still in flight
  t.spawn({keyview(), "-s"});
  ASSERT_TRUE(t.wait_for("keyview: press and release events")) << t.output;
  // The flags are tried once on the main screen and taken off again; the text screen has them.
  EXPECT_TRUE(t.model.stacks[0].empty());
  ASSERT_EQ(t.model.stacks[1].size(), 1u);
  EXPECT_EQ(t.model.stacks[1].back(), 11) << "disambiguate, event types, all keys as escape codes";
  // The release of the key that started the program comes first and is ignored.
  t.send("\x1b[13;1:3u");
  std::string lines;
  for (const KeyCase& k : KEYS) {
    t.send(k.kitty);
    t.send(kitty_release(k.kitty));
    t.pump(20);
    lines += std::string(k.line) + "\r\n";
  }
  // Shift alone is a key event too, but queues nothing: the next key is the next line.
  t.send("\x1b[57441;2u\x1b[57441;1:3u\x1b[98u\x1b[98;1:3u");
  lines += "key 0x0062 'b'\r\n";
  // A held key repeats.
  t.send("\x1b[120u\x1b[120;1:2u\x1b[120;1:2u\x1b[120;1:3u");
  lines += "key 0x0078 'x'\r\nkey 0x0078 'x'\r\nkey 0x0078 'x'\r\n";
  t.pump(50);
  t.send("\x1b[27u\x1b[27;1:3u\x1b[27u\x1b[27;1:3u");
  lines += "key 0x001B\r\nkey 0x001B\r\n";
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  EXPECT_TRUE(t.wait_for(lines)) << t.output.substr(t.seen);
  std::string tail = t.output.substr(t.seen);
  EXPECT_EQ(tail.find("key "), std::string::npos) << "nothing after the end: " << tail;
  expect_given_back(t);
}

TEST(TermInputPty, KittyFlagsFollowTheScreenTheyWerePushedOn) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.model.kitty = true;
  t.spawn({keyview(), "-s"});
  ASSERT_TRUE(t.wait_for("keyview: press and release events")) << t.output;
  ASSERT_TRUE(t.model.alternate()) << "the text screen is up";
  // Keys as this terminal sends them on the screen now shown.
  auto press = [&](const char* kitty, const char* legacy) {
    if (t.model.flags() & 8) {
      t.send(kitty);
      t.send(kitty_release(kitty));
    } else {
      t.send(legacy);
    }
  };
  press("\x1b[57441;2u\x1b[122;2u", "Z");
  press("\x1b[27u", "\x1b");
  t.pump(150);
  press("\x1b[27u", "\x1b");
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  EXPECT_TRUE(t.wait_for("key 0x005A 'Z'\r\nkey 0x001B\r\nkey 0x001B\r\n")) << t.output;
  expect_given_back(t);
}

TEST(TermInputPty, SilentTerminalStillWorksAfterTheBoundedWait) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.model.answer_attributes = false;  // answers nothing at all
  long start = now_ms();
  t.spawn({keyview()});
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
  EXPECT_LT(now_ms() - start, 3000) << "the answer wait is bounded";
  t.send("q");
  EXPECT_TRUE(t.wait_for("key 0x0071 'q'"));
  t.send("\x1b");
  t.pump(150);
  t.send("\x1b");
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  expect_given_back(t);
}

TEST(TermInputPty, MousePositionsAreRelativeToTheCentredGrid) {
  struct { int cols, rows; } sizes[] = {{80, 25}, {100, 31}, {121, 40}};
  for (auto s : sizes) {
    Pty t;
    ASSERT_TRUE(t.open(s.cols, s.rows));
    t.spawn({keyview(), "-s"});
    ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
    EXPECT_TRUE(t.model.modes[1002] && t.model.modes[1006] && t.model.modes[2004]) << "on with the text screen";
    int ox = (s.cols - 80) / 2, oy = (s.rows - 25) / 2;
    auto at = [&](int col, int row) {  // a grid cell as the 1-based terminal cell of a report
      return std::to_string(col + ox + 1) + ";" + std::to_string(row + oy + 1);
    };
    // Press, drag, release, each seen by a poll; then a right click.
    t.send("\x1b[<0;" + at(40, 12) + "M");
    t.pump(60);
    t.send("\x1b[<32;" + at(41, 13) + "M\x1b[<32;" + at(42, 13) + "M");
    t.pump(60);
    t.send("\x1b[<0;" + at(42, 13) + "m");
    t.pump(60);
    t.send("\x1b[<2;" + at(79, 24) + "M");
    t.pump(60);
    t.send("\x1b[<2;" + at(79, 24) + "m");
    t.pump(60);
    t.send("\x1b\x1b");
    t.pump(150);
    t.send("\x1b");
    EXPECT_EQ(t.wait_exit(), 0) << t.output;
    EXPECT_TRUE(t.wait_for("mouse 1 at 40,12\r\nmouse 0 at 42,13\r\nmouse 2 at 79,24\r\nmouse 0 at 79,24\r\n"))
        << s.cols << "x" << s.rows << t.output.substr(t.seen);
    expect_given_back(t);
  }
}

// A press and release that arrive together, between two polls (a zero-length click, as a
// touchpad tap makes), are still seen as a press and then a release, where the press was
// made. A flush between them and the next poll (a dialog starting) drops such a press: it
// was made before the dialog.
TEST(TermInputPty, QuickClickIsSeenByThePollsUnlessAFlushCameFirst) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.spawn({keyview(), "-f"});
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
  t.pump(100);
  t.send("\x1b[<0;41;13M\x1b[<0;41;13m");
  EXPECT_TRUE(t.wait_for("mouse 1 at 40,12\r\nmouse 0 at 40,12\r\n")) << t.output.substr(t.seen);
  t.pump(100);
  t.send("\x1b[<2;10;3M\x1b[<2;12;4m");  // a right click, let go a little further on
  EXPECT_TRUE(t.wait_for("mouse 2 at 9,2\r\nmouse 0 at 11,3\r\n")) << t.output.substr(t.seen);
  t.pump(100);
  // keyview flushes on "f", which the reader hands over before the click of the same read.
  size_t from = t.output.size();
  t.send("f\x1b[<0;41;13M\x1b[<0;41;13m");
  ASSERT_TRUE(t.wait_for("key 0x0066 'f'\r\nflushed\r\n")) << t.output;
  t.pump(200);
  t.send("q");
  ASSERT_TRUE(t.wait_for("key 0x0071 'q'\r\n")) << t.output;
  EXPECT_EQ(t.output.find("mouse", from), std::string::npos) << "a click from before the flush";
  t.send("\x1b\x1b");
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  expect_given_back(t);
}

TEST(TermInputPty, IdleWaitUsesNoProcessorTime) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.spawn({keyview()});
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
  auto ticks = [&] {
    FILE* f = std::fopen(("/proc/" + std::to_string(t.pid) + "/stat").c_str(), "r");
    if (!f) return -1L;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    long utime = 0, stime = 0;
    // Fields after the command: state, then 10 numbers, then utime and stime.
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    return utime + stime;
  };
  long before = ticks();
  ASSERT_GE(before, 0);
  t.pump(1000);
  long used = ticks() - before;
  EXPECT_LE(used, 10) << "clock ticks used while waiting for a key for one second";
  t.send("\x1b");
  t.pump(150);
  t.send("\x1b");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(TermInputPty, HangupEndsWithCodeOneAndGivesTheModesBack) {
  for (bool controlling : {true, false}) {
    Pty t;
    ASSERT_TRUE(t.open(80, 25));
    t.spawn({keyview()}, controlling);
    ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
    // The terminal goes away: no key can ever come.
    int slave_copy = dup(t.slave);
    close(t.master);
    t.master = -1;
    long end = now_ms() + 5000;
    while (!t.exited && now_ms() < end) {
      usleep(20000);
      t.reap();
    }
    ASSERT_TRUE(t.exited) << (controlling ? "controlling terminal" : "plain input");
    EXPECT_EQ(t.exit_code, 1) << "signal " << t.term_signal;
    struct termios now;
    if (tcgetattr(slave_copy, &now) == 0) {
      EXPECT_EQ(now.c_lflag, t.start_modes.c_lflag);
      EXPECT_EQ(now.c_iflag, t.start_modes.c_iflag);
    }
    close(slave_copy);
  }
}

// Ctrl+C and Ctrl+\\ raise their signals on both keyboard paths: the terminal is given back
// first, then the signal ends the program. Ctrl+Z in an orphaned process group (this test's
// child leads its own session) cannot stop it, so it goes on as if nothing happened.
TEST(TermInputPty, JobControlKeysRaiseTheirSignals) {
  struct Case {
    bool kitty;
    const char* key;
    int signal;
  };
  const Case cases[] = {
      {false, "\x03", SIGINT},
      {false, "\x1c", SIGQUIT},
      {true, "\x1b[57442;5u\x1b[99;5u", SIGINT},
      {true, "\x1b[57442;5u\x1b[92;5u", SIGQUIT},
  };
  struct rlimit no_core = {0, 0};  // SIGQUIT dumps no core
  setrlimit(RLIMIT_CORE, &no_core);
  for (const Case& c : cases) {
    Pty t;
    ASSERT_TRUE(t.open(80, 25));
    t.model.kitty = c.kitty;
    t.spawn({keyview(), "-s"});
    ASSERT_TRUE(t.wait_for("keyview:")) << t.output;
    t.pump(50);
    t.send(c.key);
    t.wait_exit();
    EXPECT_EQ(t.term_signal, c.signal) << testing::PrintToString(c.key) << " exit " << t.exit_code;
    expect_given_back(t);
  }
  for (bool kitty : {false, true}) {
    Pty t;
    ASSERT_TRUE(t.open(80, 25));
    t.model.kitty = kitty;
    t.spawn({keyview()});
    ASSERT_TRUE(t.wait_for("keyview:")) << t.output;
    t.send(kitty ? "\x1b[57442;5u\x1b[122;5u" : "\x1a");  // Ctrl+Z: nothing happens
    t.pump(200);
    EXPECT_FALSE(t.exited);
    t.send("q");
    EXPECT_TRUE(t.wait_for("key 0x0071 'q'")) << "still running and reading keys";
    EXPECT_EQ(t.output.find("key 0x007A"), std::string::npos) << "Ctrl+Z typed no z";
    t.send("\x1b");
    t.pump(150);
    t.send("\x1b");
    EXPECT_EQ(t.wait_exit(), 0);
    expect_given_back(t);
  }
}

// A paste start without its end: paste mode ends by itself, and Escape and the arrows work
// again.
TEST(TermInputPty, LonePasteStartEndsByItself) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.spawn({keyview()});
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
  t.send("\x1b[200~ab");
  EXPECT_TRUE(t.wait_for("key 0x0061 'a'\r\nkey 0x0062 'b'\r\n"));
  t.pump(700);
  t.send("\x1b[A");
  EXPECT_TRUE(t.wait_for("key 0x4800\r\n")) << "the arrow is a key again";
  t.send("\x1b");
  t.pump(150);
  t.send("\x1b");
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  expect_given_back(t);
}

// A lone Escape waits for its 50 ms; a flush that comes meanwhile discards it with the rest.
TEST(TermInputPty, LoneEscapeIsDroppedByALaterFlush) {
  Pty t;
  ASSERT_TRUE(t.open(80, 25));
  t.spawn({keyview(), "-f"});
  ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
  t.send("f\x1b");  // keyview flushes on "f", after the Escape has arrived
  ASSERT_TRUE(t.wait_for("key 0x0066 'f'\r\nflushed\r\n")) << t.output;
  t.pump(200);
  t.send("q");
  EXPECT_TRUE(t.wait_for("key 0x0071 'q'\r\n")) << t.output;
  EXPECT_EQ(t.output.find("key 0x001B"), std::string::npos) << "the Escape came after the flush";
  t.send("\x1b");
  ASSERT_TRUE(t.wait_for("key 0x001B\r\n")) << "without a flush it is a key";
  t.pump(150);
  t.send("\x1b");
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
  expect_given_back(t);
}

// ---- the installer itself ----

std::string installer() { return build_path("orvne10d"); }
std::string demo_installer_file() { return std::string(ORV_BUILD_DIR) + "/demo/orvne10d.exe"; }
const char* const PROMPT = "Press any key to exit...";

bool any_mode_on(const TermModel& m) {
  for (int mode : {1000, 1002, 1006, 2004})
    if (m.modes.count(mode) && m.modes.at(mode)) return true;
  return !m.stacks[0].empty() || !m.stacks[1].empty();
}

// The console's messages and the final key prompt come with every mode off, so the text can
// be selected; with standard error redirected they still reach the terminal.
TEST(TermInputPty, ConsolePromptWithModesOffAlsoWhenStandardErrorIsRedirected) {
  for (bool kitty : {false, true}) {
    for (bool redirected : {false, true}) {
      SCOPED_TRACE(std::string(kitty ? "kitty" : "legacy") + (redirected ? ", stderr to a file" : ""));
      TempDir dir;  // no installer file in it
      Pty t;
      ASSERT_TRUE(t.open(80, 25));
      t.model.kitty = kitty;
      t.spawn({installer()}, true, "xterm-256color", redirected ? dir / "err.txt" : "", dir.path);
      ASSERT_TRUE(t.wait_for(PROMPT)) << t.output;
      EXPECT_NE(t.output.find("Error: Could not open installation archive file 'orvne10d.exe'"), std::string::npos)
          << t.output;
      EXPECT_FALSE(any_mode_on(t.model));
      t.pump(200);
      EXPECT_FALSE(t.exited) << "waits for the key";
      t.send("q");
      EXPECT_EQ(t.wait_exit(), 1);
      if (redirected) {
        std::ifstream f(dir / "err.txt");
        std::stringstream got;
        got << f.rdbuf();
        EXPECT_NE(got.str().find("Error: Could not open installation archive file"), std::string::npos);
        EXPECT_NE(got.str().find(PROMPT), std::string::npos);
      }
      expect_given_back(t);
    }
  }
}

// The modes are on while the text screen is shown and nowhere else; Ctrl+C on the welcome
// box ends the program with the terminal given back.
TEST(TermInputPty, InstallerModesOnlyOnTheTextScreenAndCtrlCEndsIt) {
  if (!std::filesystem::exists(demo_installer_file())) GTEST_FAIL() << "the demo installer has not been built";
  for (bool kitty : {false, true}) {
    SCOPED_TRACE(kitty ? "kitty" : "legacy");
    TempDir dir;
    std::filesystem::copy_file(demo_installer_file(), dir / "orvne10d.exe");
    Pty t;
    ASSERT_TRUE(t.open(80, 25));
    t.model.kitty = kitty;
    t.spawn({installer()}, true, "xterm-256color", "", dir.path);
    ASSERT_TRUE(t.wait_for("This install program will install")) << t.output;
    // In the output: loading, then the text screen, then its modes.
    size_t loading = t.output.find("Loading ["), screen = t.output.find("\x1b[?1049h");
    ASSERT_NE(loading, std::string::npos);
    ASSERT_NE(screen, std::string::npos);
    EXPECT_LT(loading, screen);
    for (const char* on : {"\x1b[?1002h", "\x1b[?1006h", "\x1b[?2004h"}) {
      EXPECT_GT(t.output.find(on), screen) << testing::PrintToString(on);
    }
    if (kitty) {
      // Tried and taken off again before loading; pushed again with the text screen.
      size_t tried = t.output.find("\x1b[>11u"), popped = t.output.find("\x1b[<u");
      EXPECT_LT(tried, popped);
      EXPECT_LT(popped, loading);
      EXPECT_GT(t.output.find("\x1b[>11u", tried + 1), screen);
    }
    EXPECT_TRUE(t.model.alternate());
    EXPECT_TRUE(t.model.modes[1002] && t.model.modes[1006] && t.model.modes[2004]);
    EXPECT_EQ(t.model.stacks[1].size(), kitty ? 1u : 0u);
    t.send(kitty ? "\x1b[57442;5u\x1b[99;5u" : "\x03");
    t.wait_exit();
    EXPECT_EQ(t.term_signal, SIGINT);
    EXPECT_FALSE(t.model.alternate());
    expect_given_back(t);
  }
}

// A terminal that cannot address the cursor (dumb, or TERM unset) gets the init error and
// the key prompt, and not one control sequence.
TEST(TermInputPty, TerminalWithoutCursorAddressingGetsTheInitError) {
  if (!std::filesystem::exists(demo_installer_file())) GTEST_FAIL() << "the demo installer has not been built";
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term ? term : "unset");
    TempDir dir;
    std::filesystem::copy_file(demo_installer_file(), dir / "orvne10d.exe");
    Pty t;
    ASSERT_TRUE(t.open(80, 25));
    t.spawn({installer()}, true, term, "", dir.path);
    ASSERT_TRUE(t.wait_for(PROMPT)) << t.output;
    EXPECT_NE(t.output.find("Error: Could not initialize text display"), std::string::npos) << t.output;
    EXPECT_EQ(t.output.find('\x1b'), std::string::npos) << testing::PrintToString(t.output);
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_EQ(t.model.cursor_queries, 0);
    expect_given_back(t);
  }
}

TEST(TermInputPty, NotATerminalIsRefused) {
  ProcessResult r = run_process({keyview()}, "/", {}, "abc", 10000);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}
}  // namespace
