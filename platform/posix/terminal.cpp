#include "platform/posix/terminal.h"
#include "platform/posix/state.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace {
constexpr SessionState& session = binding_state.session;
constexpr int MAX_STEPS = SessionState::MAX_STEPS;

size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void ensure_wake_pipe() {
  if (session.wake_pipe[0] >= 0) return;
  if (pipe(session.wake_pipe) != 0) return;
  for (int fd : session.wake_pipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

void set_handler(int sig, void (*fn)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// Gives the terminal back from a handler. A shell may have taken the terminal already (a
// parent in this process group stopped or ended first); SIGTTOU is held off meanwhile, so
// that the handler never stops inside and the terminal's own modes are always restored.
void leave_in_handler() {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  term_leave_all();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The rest of the group gets a key's signal only now, with the terminal given back.
// Returns whether it was sent (this process gets it too).
bool pass_on_to_group(int sig) {
  return session.group_signal.exchange(0) == sig && kill(-getpgrp(), sig) == 0;
}

// Give the terminal back, then let the signal do what it would have done.
void on_terminating_signal(int sig) {
  int saved = errno;
  leave_in_handler();
  // The terminal hung up: nobody can answer the installer any more, which ends it with code 1
  // like the end of its input does.
  if (sig == SIGHUP) _exit(1);
  set_handler(sig, SIG_DFL, 0);
  if (!pass_on_to_group(sig)) raise(sig);
  errno = saved;
}

void on_stop(int) {
  int saved = errno;
  // Nobody could continue the program: the kernel would discard the stop. Keep the terminal.
  if (term_group_orphaned()) {
    session.group_signal.store(0);
    errno = saved;
    return;
  }
  unsigned before = session.continue_count.load();
  leave_in_handler();
  // Continued while giving back: the stop is over already.
  if (session.continue_count.load() == before) {
    set_handler(SIGTSTP, SIG_DFL, 0);
    if (!pass_on_to_group(SIGTSTP)) raise(SIGTSTP);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  }
  session.group_signal.store(0);
  // Continued: catch the next stop again; the main thread takes the terminal back. A stop
  // that was discarded after all (no SIGCONT came) is taken back the same way.
  set_handler(SIGTSTP, on_stop, SA_RESTART);
  if (session.continue_count.load() == before) {
    session.continued.store(true);
    term_wake();
  }
  errno = saved;
}

void on_continue(int) {
  int saved = errno;
  session.continue_count.fetch_add(1);
  session.continued.store(true);
  term_wake();
  errno = saved;
}

void on_resize(int) {
  int saved = errno;
  session.resized.store(true);
  term_wake();
  errno = saved;
}

// Fields of /proc/<pid>/stat after the command: parent, process group, session.
bool process_ids(pid_t pid, pid_t& parent, pid_t& group, pid_t& session) {
  char path[40] = "/proc/";
  char digits[16];
  int n = 0;
  for (pid_t v = pid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = 6;
  while (n > 0) path[at++] = digits[--n];
  const char tail[] = "/stat";
  for (size_t i = 0; i < sizeof tail; ++i) path[at + i] = tail[i];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t len = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (len <= 0) return false;
  buf[len] = '\0';
  // The command is in parentheses and may hold anything: start after the last ')'.
  char* p = nullptr;
  for (char* q = buf; *q; ++q)
    if (*q == ')') p = q;
  if (!p) return false;
  long field[4] = {0, 0, 0, 0};  // state, ppid, pgrp, session
  int f = -1;
  for (++p; *p && f < 4; ++p) {
    if (*p == ' ') {
      ++f;
      continue;
    }
    if (f >= 1 && *p >= '0' && *p <= '9') field[f] = field[f] * 10 + (*p - '0');
  }
  parent = static_cast<pid_t>(field[1]);
  group = static_cast<pid_t>(field[2]);
  session = static_cast<pid_t>(field[3]);
  return true;
}
}  // namespace

bool term_group_orphaned() {
  pid_t group = getpgrp(), session = getsid(0);
  // Up the line of parents within the group: a parent in another group of the session (a
  // shell with job control) can continue the group.
  pid_t pid = getpid();
  for (int depth = 0; depth < 32; ++depth) {
    pid_t parent, grandparent, parent_group, parent_session, own_group, own_session;
    if (!process_ids(pid, parent, own_group, own_session)) return false;
    if (parent <= 1) return true;
    if (!process_ids(parent, grandparent, parent_group, parent_session)) return false;
    if (parent_session != session) return true;
    if (parent_group != group) return false;
    pid = parent;
  }
  return false;
}

void term_send_job_signal(int sig) {
  if (sig == SIGTSTP && term_group_orphaned()) return;
  // The program takes the signal first and gives the terminal back; only then does its
  // handler send it to the rest of the foreground group (parent shells of a start script),
  // whose stop or end lets the interactive shell take the terminal at once.
  pid_t foreground = tcgetpgrp(term_in_fd());
  session.group_signal.store(foreground > 0 && foreground == getpgrp() ? sig : 0);
  kill(getpid(), sig);
}

namespace {
// Whether this process's group is the terminal's foreground group (or there is no terminal).
bool in_foreground() {
  pid_t foreground = tcgetpgrp(term_in_fd());
  return foreground < 0 || foreground == getpgrp();
}
}  // namespace

void term_set_exit_offer(int state) { session.exit_offer.store(state); }
int term_exit_offer() { return session.exit_offer.load(); }

int term_in_fd() { return STDIN_FILENO; }
int term_out_fd() { return STDOUT_FILENO; }

void term_write(const char* bytes, size_t len) {
  while (len > 0) {
    ssize_t n = write(term_out_fd(), bytes, len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

void term_add_steps(void (*leave)(), void (*reenter)()) {
  int n = session.step_count.load();
  if (n >= MAX_STEPS) return;
  session.steps[n] = {leave, reenter};
  session.step_count.store(n + 1);
  session.left.store(false);
}

void term_remove_steps(void (*leave)()) {
  int n = session.step_count.load();
  for (int i = 0; i < n; ++i) {
    if (session.steps[i].leave != leave) continue;
    for (int j = i; j + 1 < n; ++j) session.steps[j] = session.steps[j + 1];
    session.step_count.store(n - 1);
    return;
  }
}

void term_leave_all() {
  if (session.left.exchange(true)) return;
  for (int i = session.step_count.load() - 1; i >= 0; --i)
    if (session.steps[i].leave) session.steps[i].leave();
}

bool term_is_left() { return session.left.load(); }

namespace {
// Continued in the background (bg): the terminal belongs to the shell until fg. A change of the
// terminal's modes from the background stops the group (SIGTTOU) as any job that needs the
// terminal is stopped: the shell shows it stopped, and fg continues it in the foreground
// (fg alone sends no SIGCONT to a job that runs in the background, so waiting for one would not
// do). Where the kernel refuses instead (an orphaned group), the wait is for the next wake-up.
void wait_for_foreground() {
  while (!in_foreground()) {
    struct sigaction dfl {}, before;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTTOU, &dfl, &before);
    sigset_t ttou, mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_UNBLOCK, &ttou, &mask);
    struct termios modes;
    bool asked = tcgetattr(term_in_fd(), &modes) == 0 && tcsetattr(term_in_fd(), TCSANOW, &modes) == 0;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTTOU, &before, nullptr);
    if (asked || in_foreground()) continue;
    term_drain_wake();
    if (in_foreground()) break;
    struct pollfd p = {term_wake_fd(), POLLIN, 0};
    poll(&p, 1, -1);
  }
}
}  // namespace

void term_reenter_all() {
  if (!session.left.load()) return;
  wait_for_foreground();
  session.continued.store(false);
  if (!session.left.exchange(false)) return;
  int n = session.step_count.load();
  for (int i = 0; i < n; ++i)
    if (session.steps[i].reenter) session.steps[i].reenter();
}

void term_install_signal_handlers() {
  if (session.handlers_installed) return;
  session.handlers_installed = true;
  ensure_wake_pipe();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    set_handler(sig, on_terminating_signal, SA_RESETHAND);
  set_handler(SIGTSTP, on_stop, SA_RESTART);
  set_handler(SIGCONT, on_continue, SA_RESTART);
  set_handler(SIGWINCH, on_resize, SA_RESTART);
}

int term_wake_fd() {
  ensure_wake_pipe();
  return session.wake_pipe[0];
}

void term_wake() {
  if (session.wake_pipe[1] < 0) return;
  char c = 1;
  ssize_t r = write(session.wake_pipe[1], &c, 1);
  (void)r;
}

void term_drain_wake() {
  if (session.wake_pipe[0] < 0) return;
  char buf[64];
  while (read(session.wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

bool term_take_resized() { return session.resized.exchange(false); }
bool term_take_continued() { return session.continued.exchange(false); }

void term_alternate_entered() {
  session.on_alternate.store(true);
  const char* enter = session.alternate_enter.load();
  if (enter && !session.alternate_modes_on.exchange(true)) term_write(enter, text_length(enter));
}

void term_alternate_leaving() {
  const char* leave = session.alternate_leave.load();
  if (session.alternate_modes_on.exchange(false) && leave) term_write(leave, text_length(leave));
  session.on_alternate.store(false);
}

bool term_on_alternate() { return session.on_alternate.load(); }

void term_set_alternate_modes(const char* on_enter, const char* on_leave) {
  if (!on_enter) {
    const char* leave = session.alternate_leave.load();
    session.alternate_enter.store(nullptr);
    if (session.alternate_modes_on.exchange(false) && leave) term_write(leave, text_length(leave));
    session.alternate_leave.store(nullptr);
    return;
  }
  session.alternate_leave.store(on_leave);
  session.alternate_enter.store(on_enter);
  if (session.on_alternate.load() && !session.alternate_modes_on.exchange(true))
    term_write(on_enter, text_length(on_enter));
}
