/*
 * Keeps the console state in one session record and runs the registered give-back steps when the
 * process ends early. Adding a step installs the handlers, through which a control event, an
 * unhandled exception or an abort reaches con_give_back_all. Its given_back flag lets only the
 * first caller run the steps, until another step is added.
 */
#include "platform/win32/console.h"

#include <csignal>

#include "platform/win32/state.h"

namespace {
constexpr auto& session = binding_state.session;
constexpr int MAX_STEPS = BindingState::Session::MAX_STEPS;

constexpr DWORD STATUS_CONTROL_C = 0xC000013A;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Does not return, so Ctrl+C and Ctrl+Break never reach the exit with code 1 below.
      con_interrupted();
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Nobody can answer the installer any more: it ends with code 1, as on a hang-up.
      con_give_back_all();
      ExitProcess(1);
  }
  return FALSE;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  con_give_back_all();
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) { con_give_back_all(); }

void install_handlers() {
  if (session.handlers_installed) return;
  session.handlers_installed = true;
  SetConsoleCtrlHandler(on_control, TRUE);
  SetUnhandledExceptionFilter(on_crash);
  std::signal(SIGABRT, on_abort);
}
}  // namespace

HANDLE con_input_handle() {
  if (session.input_looked_up) return session.input;
  // Set before the lookup, so a failure is remembered as null and not tried again.
  session.input_looked_up = true;
  DWORD mode;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    session.input = h;
    return session.input;
  }
  h = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  session.input = h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
  return session.input;
}

void con_add_step(void (*give_back)()) {
  install_handlers();
  int n = session.step_count.load();
  if (n >= MAX_STEPS) return;
  session.steps[n] = give_back;
  // Counted only once its slot is filled, because the control handler reads the steps from another
  // thread.
  session.step_count.store(n + 1);
  session.given_back.store(false);
}

void con_remove_step(void (*give_back)()) {
  int n = session.step_count.load();
  for (int i = 0; i < n; ++i) {
    if (session.steps[i] != give_back) continue;
    // Closing the gap keeps the order: removing B from A, B, C leaves A, C.
    for (int j = i; j + 1 < n; ++j) session.steps[j] = session.steps[j + 1];
    session.step_count.store(n - 1);
    return;
  }
}

void con_give_back_all() {
  if (session.given_back.exchange(true)) return;
  for (int i = session.step_count.load() - 1; i >= 0; --i) session.steps[i]();
}

void con_interrupted() {
  con_give_back_all();
  ExitProcess(STATUS_CONTROL_C);
}

void con_set_grid_origin(int x, int y) {
  session.origin_x.store(x);
  session.origin_y.store(y);
}

void con_grid_origin(int* x, int* y) {
  *x = session.origin_x.load();
  *y = session.origin_y.load();
}

HANDLE con_wake_event() {
  // Auto-reset and unsignalled at first: a signal releases one wait and is then used up.
  if (!session.wake) session.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return session.wake;
}

int con_exit_offer() { return session.exit_offer.load(); }
void con_set_exit_offer(int offer) { session.exit_offer.store(offer); }
