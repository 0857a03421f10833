// Runs programs for tests: as a plain process with captured output, or with a pseudo-terminal
// as its controlling terminal, driven by sending bytes and waiting for output.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;   // -1 when killed by a signal or timed out
  int term_signal = 0;  // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with cwd and extra "NAME=value" environment entries; stdin gets
// stdin_data and is then closed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env = {},
                          const std::string& stdin_data = "", int timeout_ms = 60000);

// A program whose standard input (and, unless output_to_pipes, standard output and error) is a
// pseudo-terminal of the given size; the test plays the terminal on the master side.
struct PtySession {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;                    // kept after open(), for the terminal's settings and input
  int out_pipe = -1, err_pipe = -1;  // when output_to_pipes
  std::string output;                // what the program wrote to the terminal so far
  std::string out, err;              // what it wrote to the pipes so far
  size_t seen = 0;                   // terminal output already matched by wait_for_next
  int exit_code = -1, term_signal = 0;
  bool exited = false;
  struct termios start_modes {};     // the settings open() gave the terminal
  // The terminal's replies: called with each piece of output, what it returns is sent back.
  std::function<std::string(const std::string&)> answer;

  // Starts argv (a path) in cwd at once, on a terminal in the system's default settings.
  bool start(const std::vector<std::string>& argv, const std::string& cwd, int cols = 80,
             int rows = 25, const std::vector<std::string>& env = {}, bool output_to_pipes = false);
  // Or in two steps: a terminal in settings a shell might have left (not the kernel defaults,
  // so that a restore to the defaults would be noticed), then the program on it, with the
  // terminal as its controlling one or only as its standard streams, in cwd, with env entries
  // ("NAME=value" sets, a bare "NAME" removes) and, with error_file, standard error there.
  bool open(int cols, int rows);
  void spawn(const std::vector<std::string>& argv, bool controlling = true, const std::string& cwd = "",
             const std::vector<std::string>& env = {}, const std::string& error_file = "");

  // Reads until text appears in the terminal output (or in out/err with pipes), or timeout.
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  // Reads until text appears in the terminal output behind what the previous call matched.
  bool wait_for_next(const std::string& text, int timeout_ms = 5000);
  // Reads whatever arrives within ms.
  void pump(int ms);
  void send(const std::string& bytes);
  // Notes the program's end if it has ended.
  void reap();
  // Waits for the program to end; returns its exit code, or -1 (killed after the timeout).
  int wait_exit(int timeout_ms = 10000);
  ~PtySession();
};

// Milliseconds of a monotonic clock.
long now_ms();
// Asks ok every 20 ms until it holds (true) or timeout_ms have passed (then one last time).
bool wait_until(const std::function<bool()>& ok, int timeout_ms = 10000);

// Absolute path of a program in the build tree (ORV_BUILD_DIR).
std::string build_path(const std::string& name);
