// A real terminal for tests: a tmux server of its own with one session ("t") of one pane, keys
// and mouse bytes sent into the pane, the pane's text and modes read back. start() also keeps
// the program's exit code and the terminal settings before and after it in files.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

bool tmux_available();

struct TmuxSession {
  std::string socket;     // the server's own socket name
  std::string state_dir;  // where start() notes the exit code and terminal settings
  bool started = false;
  std::string why;        // what tmux said when it could not start
  size_t matched = 0;     // how far wait_for_next has read the pane's history

  TmuxSession();
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Runs tmux on this server with args; returns its standard output.
  std::string tmux(const std::vector<std::string>& args) const;
  // Starts a shell command line in a window of cols x rows, in cwd, with the server reading
  // config first (the default: tmux's own settings, a status line included).
  bool start_command(const std::string& command, const std::string& cwd, int cols = 80, int rows = 25,
                     const std::string& config = "/dev/null");
  // Starts program with extra environment entries (options of env, such as "-u" and a name,
  // first) in cwd, in a pane of the whole window (no status line); `before` runs first in the
  // pane's shell. The exit code (file "rc"), the terminal settings before and after the program
  // and the input it left unread land in state_dir, and the pane stays to be read.
  bool start(const std::string& program, const std::string& cwd, const std::vector<std::string>& env,
             const std::string& state_dir, int cols = 80, int rows = 25, const std::string& before = "");

  // The visible pane: as text, and as its rows (every row, empty ones too).
  std::string screen() const;
  std::vector<std::string> rows() const;
  // The pane's whole history with wrapped lines joined.
  std::string history() const;
  // Waits until text is on the visible pane.
  bool wait_for(const std::string& text, int timeout_ms = 10000) const;
  // Waits until text appears in the history behind what the previous call matched.
  bool wait_for_next(const std::string& text, int timeout_ms = 5000);

  // tmux key names (Enter, Escape, Up, BSpace, C-c, ...), several sent in one go.
  void key(const std::string& name) const { keys({name}); }
  void keys(const std::vector<std::string>& names) const;
  void text(const std::string& literal) const;
  // Text pasted the way the terminal pastes (bracketed when the program asked for it).
  void paste(const std::string& text) const;
  // Raw bytes into the pane, as the terminal would deliver them.
  void bytes(const std::string& raw) const;
  // A press and release of button (0 left, 2 right) on a text cell, as SGR mouse reports.
  void click(int col, int row, int button = 0) const;
  void resize(int cols, int rows);

  // A tmux format expanded for the pane (e.g. "#{cursor_flag}").
  std::string format(const std::string& f) const;
  // Pane modes a program can leave switched on: alternate screen, cursor shown, keypad,
  // keypad cursor, mouse reporting, SGR mouse. "0 1 0 0 0 0" is a terminal given back as found.
  std::string modes() const;

  // After start(): whether the program ended, its exit code (-1 after the timeout), and the
  // terminal settings as it found and left them.
  bool exited() const;
  int wait_exit(int timeout_ms = 10000) const;
  std::string tty_before() const;
  std::string tty_after() const;
  // Input the program left unread (read by the shell after it).
  std::string leftover() const;
};

// Row and column of text on a screen, searched from the bottom row up (a box's buttons lie
// below its text lines), or (-1, -1). Columns count characters, not UTF-8 bytes.
std::pair<int, int> locate(const std::vector<std::string>& rows, const std::string& text);
