// The terminal input binding in a real pseudo-terminal: a small terminal model answers the
// program's queries as a kitty-protocol terminal or a legacy one would, sends keys and mouse
// reports, and checks afterwards that the terminal is left exactly as it was found.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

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
    {"\x1b[57442;5u\x1b[99;5u", "\x03", "key 0x0063 'c'"},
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
  EXPECT_TRUE(t.model.modes[2004]) << "bracketed paste on";
  EXPECT_TRUE(t.model.modes[1002]) << "button-event mouse tracking on";
  EXPECT_TRUE(t.model.modes[1006]) << "SGR mouse reports on";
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
  t.spawn({keyview()});
  ASSERT_TRUE(t.wait_for("keyview: press and release events")) << t.output;
  ASSERT_EQ(t.model.stacks[0].size(), 1u);
  EXPECT_EQ(t.model.stacks[0].back(), 11) << "disambiguate, event types, all keys as escape codes";
  // The release of the key that started the program comes first and is ignored.
  t.send("\x1b[13;1:3u");
  for (const KeyCase& k : KEYS) {
    t.send(k.kitty);
    t.send(kitty_release(k.kitty));
    EXPECT_TRUE(t.wait_for(std::string(k.line) + "\r\n")) << k.line;
  }
  // Shift alone is a key event too, but queues nothing: the next key is the next line.
  t.send("\x1b[57441;2u\x1b[57441;1:3u\x1b[98u\x1b[98;1:3u");
  EXPECT_TRUE(t.wait_for("key 0x0062 'b'\r\n"));
  // A held key repeats.
  t.send("\x1b[120u\x1b[120;1:2u\x1b[120;1:2u\x1b[120;1:3u");
  EXPECT_TRUE(t.wait_for("key 0x0078 'x'\r\nkey 0x0078 'x'\r\nkey 0x0078 'x'\r\n"));
  t.send("\x1b[27u\x1b[27;1:3u\x1b[27u\x1b[27;1:3u");
  EXPECT_TRUE(t.wait_for("key 0x001B\r\nkey 0x001B\r\n"));
  EXPECT_EQ(t.wait_exit(), 0) << t.output;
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
    t.spawn({keyview()});
    ASSERT_TRUE(t.wait_for("keyview: typed keys")) << t.output;
    int ox = (s.cols - 80) / 2, oy = (s.rows - 25) / 2;
    auto at = [&](int col, int row) {  // a grid cell as the 1-based terminal cell of a report
      return std::to_string(col + ox + 1) + ";" + std::to_string(row + oy + 1);
    };
    // Press, drag, release; a quick right click whose press and release come together.
    t.send("\x1b[<0;" + at(40, 12) + "M");
    EXPECT_TRUE(t.wait_for("mouse 1 at 40,12\r\n")) << s.cols << "x" << s.rows;
    t.send("\x1b[<32;" + at(41, 13) + "M\x1b[<32;" + at(42, 13) + "M\x1b[<0;" + at(42, 13) + "m");
    EXPECT_TRUE(t.wait_for("mouse 0 at 42,13\r\n")) << s.cols << "x" << s.rows;
    t.send("\x1b[<2;" + at(79, 24) + "M\x1b[<2;" + at(79, 24) + "m");
    EXPECT_TRUE(t.wait_for("mouse 2 at 79,24\r\nmouse 0 at 79,24\r\n")) << s.cols << "x" << s.rows;
    t.send("\x1b\x1b");
    t.pump(150);
    t.send("\x1b");
    EXPECT_EQ(t.wait_exit(), 0) << t.output;
    expect_given_back(t);
  }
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

TEST(TermInputPty, NotATerminalIsRefused) {
  ProcessResult r = run_process({keyview()}, "/", {}, "abc", 10000);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}
}  // namespace
