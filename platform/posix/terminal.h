// The controlling terminal, shared by the terminal display and the terminal input binding:
// its descriptors, one writer, a wake-up channel for waits, and the give-back steps that
// every way out of the program runs (normal exit, signals, crashes, end of input).
#pragma once
#include <cstddef>

// Descriptors of the terminal (standard input and standard output).
int term_in_fd();
int term_out_fd();

// Writes all bytes to the terminal (retrying on short writes and EINTR). Async-signal-safe.
void term_write(const char* bytes, size_t len);

// Give-back steps. leave() gives the terminal back (must be async-signal-safe: it may run in a
// signal handler); reenter() takes it again after SIGCONT (runs on the main thread's next wait).
// Steps run in reverse order of registration; term_remove_steps removes one again.
void term_add_steps(void (*leave)(), void (*reenter)());
void term_remove_steps(void (*leave)());
// Runs every leave step once, newest first (idempotent until reentered). Async-signal-safe.
void term_leave_all();
// Runs every reenter step, oldest first, if the terminal was left (main thread only); while
// the process group is not the terminal's foreground group it first waits, without using the
// processor, until it is.
void term_reenter_all();
// Whether the terminal has been given back and not taken again (stopped, or on the way out).
bool term_is_left();

// Whether this process's group is orphaned: no member has a parent in another group of the
// same session, so the kernel discards stop signals from the terminal (reads /proc; only
// open, read and close, so async-signal-safe).
bool term_group_orphaned();
// Sends a job-control key's signal the way the terminal's line discipline would: to the
// terminal's foreground process group when this process is in it, else to this process.
// This process takes it first and gives the terminal back before the rest of the group gets
// it. A stop that the kernel would discard is not sent at all.
void term_send_job_signal(int sig);

// The offer to leave while the terminal is too small: 0 none, 1 offered (Escape once),
// 2 accepted (Escape again). Set by the input reader, shown by the display.
void term_set_exit_offer(int state);
int term_exit_offer();

// Installs the handlers for SIGTERM, SIGINT, SIGQUIT (give back, then default action), SIGHUP
// (give back, end with code 1), crash signals (give back, then default action), SIGTSTP
// (give back, stop; ignored in an orphaned process group, where the stop could not take
// effect), SIGCONT (take again and redraw) and SIGWINCH (redraw). Idempotent.
void term_install_signal_handlers();

// Wake-up channel: term_wake() (async-signal-safe, callable from any thread) makes the next or
// current term_wait_fd readable; term_drain_wake() empties it.
int term_wake_fd();
void term_wake();
void term_drain_wake();

// Flags set asynchronously and taken by the main thread: a resize happened / the program was
// continued after a stop. Each returns and clears its flag.
bool term_take_resized();
bool term_take_continued();

// Keyboard modes that belong to one screen (the main and the alternate screen keep separate
// stacks of them). The display calls term_alternate_entered() right after it has switched to
// the alternate screen and term_alternate_leaving() right before it switches back (both
// async-signal-safe); the keyboard binding registers what each of them writes.
void term_alternate_entered();
void term_alternate_leaving();
bool term_on_alternate();
// on_enter is written whenever the alternate screen is entered (at once when it is already
// shown), on_leave before it is left. Null on_enter takes the modes off again, writing the
// last on_leave at once when the alternate screen is shown. Both must stay valid while set.
void term_set_alternate_modes(const char* on_enter, const char* on_leave);
