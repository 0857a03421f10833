/*
 * Starts child programs with fork and execv and collects what they write, either through pipes
 * until both streams end or through a pseudo-terminal that the test drives. run_process does
 * everything in one call. A PtySession is set up by start, or by open followed by spawn; after
 * that the wait functions call pump, which moves waiting bytes into the session's buffers and
 * sends back the answers. The exited flag records that the child has been reaped, and every later
 * waitpid or kill depends on it. Reading relies on the descriptors being non-blocking, because
 * drain reads until nothing is left.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool wait_until(const std::function<bool()>& ok, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  while (now_ms() < deadline) {
    if (ok()) return true;
    usleep(20000);
  }
  return ok();
}

namespace {

// Runs in the child after fork and never returns: a failed chdir or execv ends it with status 127.
// The directory changes first, so a relative argv[0] is resolved from cwd; execv does not search
// PATH.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  // "NAME=value" sets, a bare "NAME" removes.
  for (const std::string& e : env) {
    // putenv keeps the pointer it is given, so the entry gets its own heap copy.
    if (e.find('=') == std::string::npos)
      unsetenv(e.c_str());
    else
      putenv(strdup(e.c_str()));
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Appends what fd has to offer without blocking; false at end of file.
bool drain(int fd, std::string& into) {
  char buf[4096];
  // The descriptor must be non-blocking: EAGAIN is what ends the loop while the other side is
  // still open.
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // end of file, or EIO on a pty whose other side is gone
  }
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Exit status 3 gives code 3 and sig 0; death by SIGKILL gives code -1 and sig 9. For any other
// status both keep their values.
void decode_status(int status, int& code, int& sig) {
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    sig = 0;
  } else if (WIFSIGNALED(status)) {
    code = -1;
    sig = WTERMSIG(status);
  }
}

}  // namespace

std::string build_path(const std::string& name) {
  const char* dir = std::getenv("ORV_BUILD_DIR");
  // The environment variable wins over the compiled-in path; an empty one counts as unset.
  return std::string(dir && *dir ? dir : ORV_BUILD_DIR) + "/" + name;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env, const std::string& stdin_data,
                          int timeout_ms) {
  ProcessResult r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its own copy of in[1] too, or its standard input would never reach end
    // of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_child(argv, cwd, env);
  }
  // With the parent's write ends closed, out[0] and err[0] report end of file once the child's
  // side is gone, which is what ends the loop below.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a child that has already ended then fails with EPIPE instead of killing the test.
  // The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!stdin_data.empty()) {
    ssize_t w = write(in[1], stdin_data.data(), stdin_data.size());
    (void)w;
  }
  close(in[1]);
  set_nonblock(out[0]);
  set_nonblock(err[0]);
  bool out_open = true, err_open = true;
  long deadline = now_ms() + timeout_ms;
  while (out_open || err_open) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    long left = deadline - now_ms();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    poll(fds, 2, static_cast<int>(left));
    if (out_open) out_open = drain(out[0], r.out);
    if (err_open) err_open = drain(err[0], r.err);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  decode_status(status, r.exit_code, r.term_signal);
  // The child may have ended by itself just before the kill, leaving a normal status; a timeout
  // reports -1 even so.
  if (r.timed_out) r.exit_code = -1;
  close(out[0]);
  close(err[0]);
  return r;
}

bool PtySession::start(const std::vector<std::string>& argv, const std::string& cwd, int cols,
                       int rows, const std::vector<std::string>& env, bool output_to_pipes) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (output_to_pipes && (pipe(out) || pipe(err))) return false;
  pid = fork();
  if (pid == 0) {
    // TIOCSCTTY needs a session leader without a controlling terminal, which setsid provides.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(output_to_pipes ? out[1] : slave, 1);
    dup2(output_to_pipes ? err[1] : slave, 2);
    close(master);
    // A slave numbered 0 to 2 is itself one of the standard streams and must stay open.
    if (slave > 2) close(slave);
    if (output_to_pipes)
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    exec_child(argv, cwd, env);
  }
  // Once the parent's copy is closed, reads on the master fail with EIO when the child's side is
  // gone, and drain takes that as the end.
  close(slave);
  slave = -1;
  set_nonblock(master);
  if (output_to_pipes) {
    close(out[1]);
    close(err[1]);
    out_pipe = out[0];
    err_pipe = err[0];
    set_nonblock(out_pipe);
    set_nonblock(err_pipe);
  }
  return pid > 0;
}

bool PtySession::open(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  termios t;
  tcgetattr(slave, &t);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  t.c_cc[VERASE] = 0x08;
  t.c_cc[VMIN] = 3;
  tcsetattr(slave, TCSANOW, &t);
  // Read back after setting, so start_modes holds what the terminal really took and can be
  // compared with its state after the program ran.
  tcgetattr(slave, &start_modes);
  set_nonblock(master);
  return true;
}

void PtySession::spawn(const std::vector<std::string>& argv, bool controlling, const std::string& cwd,
                       const std::vector<std::string>& env, const std::string& error_file) {
  pid = fork();
  if (pid == 0) {
    setsid();
    if (controlling) ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (!error_file.empty()) {
      // Close-on-exec drops the extra descriptor at execv, while the copy that dup2 makes on 2
      // stays open. If the file cannot be opened, standard error remains on the terminal.
      int fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    close(master);
    if (slave > 2) close(slave);
    exec_child(argv, cwd, env);
  }
}

void PtySession::pump(int ms) {
  long deadline = now_ms() + ms;
  for (;;) {
    // poll ignores negative descriptors, so unused or closed pipes need no special case.
    pollfd fds[3] = {{master, POLLIN, 0}, {out_pipe, POLLIN, 0}, {err_pipe, POLLIN, 0}};
    long left = deadline - now_ms();
    int n = poll(fds, 3, static_cast<int>(left < 0 ? 0 : left));
    size_t before = output.size();
    if (master >= 0 && !drain(master, output)) {
      // The other side closed; keep the descriptor for writes to fail harmlessly.
    }
    if (answer && output.size() > before) {
      // Only the bytes added in this pass are handed over, so no output is answered twice.
      std::string replies = answer(output.substr(before));
      if (!replies.empty()) send(replies);
    }
    if (out_pipe >= 0 && !drain(out_pipe, out)) {
      close(out_pipe);
      out_pipe = -1;
    }
    if (err_pipe >= 0 && !drain(err_pipe, err)) {
      close(err_pipe);
      err_pipe = -1;
    }
    // Checked after draining, so even pump(0) collects what is already waiting.
    if (n <= 0 || left <= 0) return;
  }
}

bool PtySession::wait_for(const std::string& text, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Searches everything collected so far, so text that matched before matches again;
    // wait_for_next is the one that moves on.
    if (output.find(text) != std::string::npos || out.find(text) != std::string::npos ||
        err.find(text) != std::string::npos)
      return true;
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left < 50 ? left : 50));
    if (!exited) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        decode_status(status, exit_code, term_signal);
        // Output written just before the end may still be in transit; the next round searches it,
        // and a miss then gets one last short pump instead of the rest of the timeout.
        pump(50);
      }
    } else if (left > 0 && output.find(text) == std::string::npos &&
               out.find(text) == std::string::npos && err.find(text) == std::string::npos) {
      pump(20);
      return output.find(text) != std::string::npos || out.find(text) != std::string::npos ||
             err.find(text) != std::string::npos;
    }
  }
}

bool PtySession::wait_for_next(const std::string& text, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    size_t at = output.find(text, seen);
    if (at != std::string::npos) {
      // With output "ab>ab>", two waits for "ab>" move seen to 3 and then to 6, so a third needs
      // new output.
      seen = at + text.size();
      return true;
    }
    if (now_ms() >= deadline || exited) {
      // What the program wrote before it ended still counts.
      pump(20);
      at = output.find(text, seen);
      if (at != std::string::npos) seen = at + text.size();
      return at != std::string::npos;
    }
    pump(20);
    reap();
  }
}

void PtySession::reap() {
  // A pid of -1 would make waitpid take any child, and a reaped pid must not be waited for again.
  if (exited || pid <= 0) return;
  int status;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    exited = true;
    decode_status(status, exit_code, term_signal);
  }
}

void PtySession::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
    // The master is non-blocking, so a full terminal buffer shows as EAGAIN and the rest is tried
    // again; other errors drop what remains.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int PtySession::wait_exit(int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  while (!exited) {
    int status;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      decode_status(status, exit_code, term_signal);
      break;
    }
    if (now_ms() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exited = true;
      exit_code = -1;
      break;
    }
    // Keeps reading while waiting, so that the program cannot get stuck on a full terminal or
    // pipe.
    pump(20);
  }
  pump(20);
  return exit_code;
}

PtySession::~PtySession() {
  // Kills and reaps a program that is still running, so no child outlives its session.
  if (pid > 0 && !exited) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
  if (out_pipe >= 0) close(out_pipe);
  if (err_pipe >= 0) close(err_pipe);
}
