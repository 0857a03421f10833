/*
 * Drives programs inside a private tmux server and reads back what a user would see. A session
 * picks its socket name on construction; start writes a tmux configuration, wraps the program in a
 * shell script and hands both to start_command, and later calls reach the pane as target t on the
 * same socket. What the script notes about the program comes back through files in state_dir, so
 * exited, wait_exit and the tty readers need start to have run first.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/installer_file.h"
#include "support/process.h"

namespace {

// Looks through the fixed paths once and keeps the answer; an empty string means no executable was
// found, which tmux_available reports as false.
std::string tmux_path() {
  static const std::string path = [] {
    for (const char* p : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
      if (access(p, X_OK) == 0) return std::string(p);
    return std::string();
  }();
  return path;
}

// Makes one sh word of s. A single quote cannot stand inside single quotes, so it closes them,
// adds an escaped quote and reopens them: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool tmux_available() { return !tmux_path().empty(); }

TmuxSession::TmuxSession() {
  static int counter = 0;
  // The process id keeps parallel test processes apart, the counter the sessions within one
  // process.
  socket = "orv-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

TmuxSession::~TmuxSession() {
  // Killing the server also ends the pane's shell, which would otherwise stay in its final sleep
  // for up to 600 s.
  if (started) tmux({"kill-server"});
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {tmux_path(), "-L", socket, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  // TMUX emptied: the tests may themselves run inside tmux.
  return run_process(argv, "/", {"TMUX="}, "", 10000).out;
}

bool TmuxSession::start_command(const std::string& command, const std::string& cwd, int c, int r,
                                const std::string& config) {
  std::vector<std::string> argv = {tmux_path(), "-L", socket, "-f", config, "new-session", "-d",
                                   "-s", "t", "-x", std::to_string(c), "-y", std::to_string(r),
                                   "-c", cwd, "sh", "-c", command};
  ProcessResult run = run_process(argv, "/", {"TMUX="}, "", 10000);
  started = run.exit_code == 0;
  // After a failure why is not empty: it holds tmux's own words, or the exit status if tmux said
  // nothing.
  if (!started) why = run.err + run.out + (run.timed_out ? "(timed out)" : "");
  if (!started && why.empty()) why = "tmux exited with status " + std::to_string(run.exit_code);
  return started;
}

// The exit code goes to rc.tmp first and is renamed to rc as the last step before the sleep. Once
// exited sees rc, the files tty.after and leftover are therefore written too.
bool TmuxSession::start(const std::string& program, const std::string& cwd, const std::vector<std::string>& env,
                        const std::string& dir, int c, int r, const std::string& before) {
  state_dir = dir;
  // No status line, the pane kept after its program ends, Escape delivered at once.
  std::string conf = dir + "/tmux.conf";
  std::ofstream(conf) << "set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n";
  std::string envs;
  for (const std::string& e : env) envs += quote(e) + " ";
  // The shell notes the terminal settings, runs the program, notes its code and the settings
  // afterwards, collects the input left unread (what a shell would read next: without waiting
  // for a line, cat takes whatever is there and ends after 0.3 s of nothing), then stays so
  // that the pane can still be read.
  std::string script = (before.empty() ? "" : before + "; ") + "stty -g > " + quote(dir + "/tty.before") +
                       "; env " + envs + quote(program) + "; echo $? > " + quote(dir + "/rc.tmp") +
                       "; stty -g > " + quote(dir + "/tty.after") + "; stty -icanon min 0 time 3; cat > " +
                       quote(dir + "/leftover") + "; stty $(cat " + quote(dir + "/tty.after") + "); mv " +
                       quote(dir + "/rc.tmp") + " " + quote(dir + "/rc") + "; exec sleep 600";
  return start_command(script, cwd, c, r, conf);
}

std::string TmuxSession::screen() const { return tmux({"capture-pane", "-p", "-t", "t"}); }

std::vector<std::string> TmuxSession::rows() const {
  std::vector<std::string> out;
  std::istringstream in(screen());
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string TmuxSession::history() const {
  return tmux({"capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", "t"});
}

bool TmuxSession::wait_for(const std::string& text, int timeout_ms) const {
  return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
}

// matched is an offset into the history text, moved just past each hit, so waiting twice for the
// same text needs two occurrences. It relies on the earlier history staying unchanged.
bool TmuxSession::wait_for_next(const std::string& text, int timeout_ms) {
  return wait_until(
      [&] {
        size_t at = history().find(text, matched);
        if (at == std::string::npos) return false;
        matched = at + text.size();
        return true;
      },
      timeout_ms);
}

void TmuxSession::keys(const std::vector<std::string>& names) const {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
}

// With -l the text is typed letter by letter; without it a word such as Enter would be taken as a
// key name.
void TmuxSession::text(const std::string& literal) const { tmux({"send-keys", "-t", "t", "-l", literal}); }

// Goes through a file in state_dir and a tmux buffer named p, which -d deletes after pasting.
void TmuxSession::paste(const std::string& text) const {
  std::string file = state_dir + "/paste.txt";
  std::ofstream(file, std::ios::binary) << text;
  tmux({"load-buffer", "-b", "p", file});
  tmux({"paste-buffer", "-p", "-d", "-b", "p", "-t", "t"});
}

void TmuxSession::bytes(const std::string& raw) const {
  std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
  char b[4];
  // The unsigned type keeps bytes from 0x80 up at two digits: 0xE9 is sent as e9.
  for (unsigned char c : raw) {
    std::snprintf(b, sizeof b, "%02x", c);
    args.push_back(b);
  }
  tmux(args);
}

void TmuxSession::click(int col, int row, int button) const {
  // SGR mouse reports count from 1, so click(4, 2) sends 0;5;3, ending in M for the press and m
  // for the release.
  std::string pos = std::to_string(button) + ";" + std::to_string(col + 1) + ";" + std::to_string(row + 1);
  bytes("\x1b[<" + pos + "M");
  pause_ms(30);
  bytes("\x1b[<" + pos + "m");
}

void TmuxSession::resize(int c, int r) {
  tmux({"resize-window", "-t", "t", "-x", std::to_string(c), "-y", std::to_string(r)});
}

std::string TmuxSession::format(const std::string& f) const {
  std::string s = tmux({"display-message", "-p", "-t", "t", f});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string TmuxSession::modes() const {
  return format("#{alternate_on} #{cursor_flag} #{keypad_flag} #{keypad_cursor_flag} #{mouse_any_flag} "
                "#{mouse_sgr_flag}");
}

bool TmuxSession::exited() const { return access((state_dir + "/rc").c_str(), F_OK) == 0; }

int TmuxSession::wait_exit(int timeout_ms) const {
  if (!wait_until([&] { return exited(); }, timeout_ms)) return -1;
  return std::stoi(read_file_text(state_dir + "/rc"));
}

std::string TmuxSession::tty_before() const { return read_file_text(state_dir + "/tty.before"); }
std::string TmuxSession::tty_after() const { return read_file_text(state_dir + "/tty.after"); }
std::string TmuxSession::leftover() const { return read_file_text(state_dir + "/leftover"); }

// Takes the leftmost match in the lowest row that has one. Bytes of the form 10xxxxxx continue a
// UTF-8 character and are not counted, so text behind one three-byte box character is at column 1.
std::pair<int, int> locate(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t r = rows.size(); r-- > 0;) {
    size_t at = rows[r].find(text);
    if (at == std::string::npos) continue;
    int col = 0;
    for (size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(rows[r][i]) & 0xC0) != 0x80) ++col;
    return {static_cast<int>(r), col};
  }
  return {-1, -1};
}
