// The controlling terminal's shared pieces: keyboard modes that follow the alternate screen,
// the give-back steps, the wake-up channel, and the signals that give the terminal back.
#include <gtest/gtest.h>
#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/terminal.h"
#include "support/child.h"

namespace {
// Runs the operations in a child whose standard output is captured: S sets the modes, N takes
// them off, e and l are the display entering and leaving the alternate screen.
std::string screen_run(const std::string& ops) {
  ChildResult r = run_in_child([&] {
    for (char op : ops) {
      if (op == 'S') term_set_alternate_modes("<push>", "<pop>");
      if (op == 'N') term_set_alternate_modes(nullptr, nullptr);
      if (op == 'e') term_alternate_entered();
      if (op == 'l') term_alternate_leaving();
      if (op == 'A') term_write(term_on_alternate() ? "[alt]" : "[main]", term_on_alternate() ? 5 : 6);
    }
  });
  return r.out;
}

TEST(TermScreens, KeyboardModesArePushedAndPoppedOnTheAlternateScreen) {
  struct { const char* ops; const char* written; } cases[] = {
      {"SelA", "<push><pop>[main]"},
      {"Sele l", "<push><pop><push><pop>"},
      {"SeelA", "<push><pop>[main]"},          // entered twice: one push
      {"Sell", "<push><pop>"},                 // left twice: one pop
      {"eAS", "[alt]<push>"},                  // set while the alternate screen is shown
      {"SeNl", "<push><pop>"},                 // taken off while shown: popped at once
      {"SNe", ""},                             // taken off before: nothing to push
      {"elS", ""},                             // set on the main screen: nothing yet
      {"Sl", ""},                              // leaving without entering pops nothing
      {"eSlNe", "<push><pop>"},
  };
  for (auto& c : cases) {
    std::string ops;
    for (const char* p = c.ops; *p; ++p)
      if (*p != ' ') ops.push_back(*p);
    EXPECT_EQ(screen_run(ops), c.written) << c.ops;
  }
}

std::string trail;
void leave_a() { trail += "-a"; }
void reenter_a() { trail += "+a"; }
void leave_b() { trail += "-b"; }
void reenter_b() { trail += "+b"; }
void leave_c() { trail += "-c"; }

TEST(TermScreens, GiveBackStepsRunNewestFirstAndOnce) {
  ChildResult r = run_in_child([] {
    term_add_steps(leave_a, reenter_a);
    term_add_steps(leave_b, reenter_b);
    term_add_steps(leave_c, nullptr);
    term_reenter_all();  // nothing was left
    term_leave_all();
    term_leave_all();    // already given back
    term_reenter_all();
    term_reenter_all();
    term_remove_steps(leave_b);
    term_leave_all();
    std::fputs(trail.c_str(), stdout);
  });
  EXPECT_EQ(r.out, "-c-b-a+a+b-c-a");
}

TEST(TermScreens, WakeMakesTheChannelReadableUntilDrained) {
  int fd = term_wake_fd();
  ASSERT_GE(fd, 0);
  term_drain_wake();
  struct pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  for (int i = 0; i < 1000; ++i) term_wake();  // never blocks, even when the pipe is full
  EXPECT_EQ(poll(&p, 1, 0), 1);
  term_drain_wake();
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

void leave_marker() { term_write("<left>", 6); }

TEST(TermScreens, SignalsGiveTheTerminalBackFirst) {
  struct { int sig; int code; int signal; } cases[] = {
      {SIGTERM, -1, SIGTERM},
      {SIGINT, -1, SIGINT},
      {SIGHUP, 1, 0},  // a hangup ends like the end of input: code 1
      {SIGSEGV, -1, SIGSEGV},
  };
  for (auto& c : cases) {
    ChildResult r = run_in_child([&] {
      term_install_signal_handlers();
      term_add_steps(leave_marker, nullptr);
      raise(c.sig);
      std::fputs("survived", stdout);
    });
    EXPECT_EQ(r.out, "<left>") << c.sig;
    EXPECT_EQ(r.exit_code, c.code) << c.sig;
    EXPECT_EQ(r.term_signal, c.signal) << c.sig;
  }
}

TEST(TermScreens, StopGivesBackAndContinueTakesAgain) {
  ChildResult r = run_in_child([] {
    term_install_signal_handlers();
    term_add_steps(leave_a, reenter_a);
    pid_t self = getpid();
    // A helper continues this process once it has stopped.
    if (fork() == 0) {
      for (int i = 0; i < 500 && kill(self, SIGCONT) == 0; ++i) usleep(10000);
      _exit(0);
    }
    raise(SIGTSTP);
    struct pollfd p = {term_wake_fd(), POLLIN, 0};
    // In an orphaned process group the kernel discards the stop, and the continue signal may
    // then interrupt the poll itself; the wake byte is what counts.
    int pr;
    do pr = poll(&p, 1, 2000);
    while (pr < 0 && errno == EINTR);
    bool woke = pr == 1;
    if (term_take_continued()) term_reenter_all();
    std::fputs(trail.c_str(), stdout);
    std::fputs(woke ? " woke" : " slept", stdout);
    std::fputs(term_take_continued() ? " again" : "", stdout);
    std::fputs(term_group_orphaned() ? " orphaned" : "", stdout);
  });
  // Where this test runs in an orphaned process group the stop cannot take effect and the
  // terminal is kept; elsewhere it is given back and taken again.
  if (r.out.find(" orphaned") != std::string::npos)
    EXPECT_EQ(r.out, " woke orphaned");
  else
    EXPECT_EQ(r.out, "-a+a woke");
}

// A group is orphaned when no member's parent is in another group of the same session: a
// session leader's group is, a job started by a shell with job control is not.
TEST(TermScreens, OrphanedProcessGroupIsRecognised) {
  struct { const char* what; bool new_session; bool expected; } cases[] = {
      {"session leader", true, true},
      {"own group under a parent of the same session", false, false},
  };
  for (auto& c : cases) {
    ChildResult r = run_in_child([&] {
      pid_t inner = fork();
      if (inner == 0) {
        if (c.new_session)
          setsid();
        else
          setpgid(0, 0);
        _exit(term_group_orphaned() ? 10 : 11);
      }
      int status = 0;
      waitpid(inner, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    });
    EXPECT_EQ(r.exit_code, c.expected ? 10 : 11) << c.what;
  }
}
}  // namespace
