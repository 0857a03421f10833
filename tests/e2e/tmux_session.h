// Runs a program in a real 80 x 25 terminal: a tmux server of its own with one pane, keys and
// mouse bytes sent into the pane, the pane's text read back, the exit code and the terminal
// settings before and after the program kept in files beside it.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command through the shell, returns its standard output.
inline std::string shell(const std::string& cmd, int* status = nullptr) {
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

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline bool tmux_available() {
  int st = -1;
  shell("tmux -V >/dev/null 2>&1", &st);
  return st == 0;
}

struct TmuxSession {
  std::string socket;
  std::string dir;  // where the exit code and the terminal settings land
  bool started = false;
  std::string why;  // what tmux said when it could not start

  std::string tmux(const std::string& args) const {
    return shell("tmux -L " + socket + " " + args + " 2>/dev/null");
  }

  // Starts program in cwd with extra environment entries (options of env, such as "-u" and
  // a name, first) in a cols x rows pane; files go to state_dir. `before` runs first in the
  // pane's shell. After the program, input it left unread is collected (leftover()).
  bool start(const std::string& program, const std::string& cwd, const std::vector<std::string>& env,
             const std::string& state_dir, int cols = 80, int rows = 25, const std::string& before = "") {
    static int counter = 0;
    socket = "orve2e" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    dir = state_dir;
    std::string conf = dir + "/tmux.conf";
    std::ofstream(conf) << "set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n";
    std::string envs;
    for (const std::string& e : env) envs += quote(e) + " ";
    // The shell notes the terminal settings, runs the program, notes its code and the
    // settings afterwards, then stays so that the pane can still be read.
    // Unread input is what a shell would read next: with no line discipline wait, cat takes
    // whatever is there and ends after 0.3 s of nothing.
    std::string script = (before.empty() ? "" : before + "; ") + "stty -g > " + quote(dir + "/tty.before") +
                         "; env " + envs + quote(program) + "; echo $? > " + quote(dir + "/rc.tmp") +
                         "; stty -g > " + quote(dir + "/tty.after") + "; stty -icanon min 0 time 3; cat > " +
                         quote(dir + "/leftover") + "; stty $(cat " + quote(dir + "/tty.after") + "); mv " +
                         quote(dir + "/rc.tmp") + " " + quote(dir + "/rc") + "; exec sleep 600";
    std::string cmd = "tmux -L " + socket + " -f " + quote(conf) + " new-session -d -x " + std::to_string(cols) +
                      " -y " + std::to_string(rows) + " -s main -c " + quote(cwd) + " " +
                      quote("sh -c " + quote(script)) + " 2>&1";
    int st = -1;
    why = shell(cmd, &st);
    started = st == 0;
    if (!started && why.empty()) why = "tmux exited with status " + std::to_string(st);
    return started;
  }

  // The pane's 25 rows as text.
  std::string screen() const { return tmux("capture-pane -p -t main"); }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    std::istringstream in(screen());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    while (out.size() < 25) out.push_back("");
    return out;
  }

  bool wait_for(const std::string& text, int timeout_ms = 10000) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // tmux key names: Enter, Escape, Up, Down, BSpace, ...
  void key(const std::string& name) const { tmux("send-keys -t main " + name); }
  void text(const std::string& literal) const { tmux("send-keys -t main -l " + quote(literal)); }
  // Raw bytes into the pane, as the terminal would deliver them.
  void bytes(const std::string& raw) const {
    std::string hex;
    char b[4];
    for (unsigned char c : raw) {
      std::snprintf(b, sizeof b, "%02x ", c);
      hex += b;
    }
    tmux("send-keys -t main -H " + hex);
  }
  // A left click (press and release) on a text cell, as SGR mouse reports (1-based).
  void click(int col, int row, int button = 0) const {
    std::string pos = std::to_string(button) + ";" + std::to_string(col + 1) + ";" + std::to_string(row + 1);
    bytes("\x1b[<" + pos + "M");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bytes("\x1b[<" + pos + "m");
  }

  bool exited() const { return access((dir + "/rc").c_str(), F_OK) == 0; }
  // The program's exit code once it ended, -1 after the timeout.
  int wait_exit(int timeout_ms = 10000) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) return std::stoi(slurp(dir + "/rc"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Input the program left unread (read by the shell after it).
  std::string leftover() const { return slurp(dir + "/leftover"); }
  void resize(int cols, int rows) const {
    tmux("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }
  // Text pasted the way the terminal pastes (bracketed when the program asked for it).
  void paste(const std::string& text) const {
    std::string file = dir + "/paste.txt";
    std::ofstream(file, std::ios::binary) << text;
    tmux("load-buffer -b p " + quote(file));
    tmux("paste-buffer -p -d -b p -t main");
  }
  // The terminal settings as the program found them and as it left them.
  std::string tty_before() const { return slurp(dir + "/tty.before"); }
  std::string tty_after() const { return slurp(dir + "/tty.after"); }
  // Pane modes a program can leave switched on: alternate screen, hidden cursor, keypad
  // and mouse reporting. "0 1 0 0 0 0" is a terminal given back as found.
  std::string modes() const {
    std::string s = tmux(
        "display-message -p -t main "
        "'#{alternate_on} #{cursor_flag} #{keypad_flag} #{keypad_cursor_flag} #{mouse_any_flag} "
        "#{mouse_sgr_flag}'");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  ~TmuxSession() {
    if (started) shell("tmux -L " + socket + " kill-server >/dev/null 2>&1");
  }
};

// Row and column of text on a screen, searched from the bottom row up (a box's buttons lie
// below its text lines), or (-1, -1).
inline std::pair<int, int> locate(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t r = rows.size(); r-- > 0;) {
    size_t at = rows[r].find(text);
    if (at == std::string::npos) continue;
    // Columns count characters; the frame and shade characters are several bytes in UTF-8.
    int col = 0;
    for (size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(rows[r][i]) & 0xC0) != 0x80) ++col;
    return {static_cast<int>(r), col};
  }
  return {-1, -1};
}

}  // namespace e2e
