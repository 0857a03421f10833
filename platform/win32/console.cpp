#include "platform/win32/console.h"

#include <csignal>

#include <atomic>

namespace {
constexpr int MAX_STEPS = 8;
void (*steps[MAX_STEPS])();
std::atomic<int> step_count{0};
std::atomic<bool> given_back{false};
std::atomic<int> origin_x{0}, origin_y{0};
std::atomic<int> exit_offer{0};
bool handlers_installed = false;
HANDLE wake = nullptr;
HANDLE input = nullptr;
bool input_looked_up = false;

constexpr DWORD STATUS_CONTROL_C = 0xC000013A;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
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
  if (handlers_installed) return;
  handlers_installed = true;
  SetConsoleCtrlHandler(on_control, TRUE);
  SetUnhandledExceptionFilter(on_crash);
  std::signal(SIGABRT, on_abort);
}
}  // namespace

HANDLE con_input_handle() {
  if (input_looked_up) return input;
  input_looked_up = true;
  DWORD mode;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    input = h;
    return input;
  }
  h = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  input = h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
  return input;
}

void con_add_step(void (*give_back)()) {
  install_handlers();
  int n = step_count.load();
  if (n >= MAX_STEPS) return;
  steps[n] = give_back;
  step_count.store(n + 1);
  given_back.store(false);
}

void con_remove_step(void (*give_back)()) {
  int n = step_count.load();
  for (int i = 0; i < n; ++i) {
    if (steps[i] != give_back) continue;
    for (int j = i; j + 1 < n; ++j) steps[j] = steps[j + 1];
    step_count.store(n - 1);
    return;
  }
}

void con_give_back_all() {
  if (given_back.exchange(true)) return;
  for (int i = step_count.load() - 1; i >= 0; --i) steps[i]();
}

void con_interrupted() {
  con_give_back_all();
  ExitProcess(STATUS_CONTROL_C);
}

void con_set_grid_origin(int x, int y) {
  origin_x.store(x);
  origin_y.store(y);
}

void con_grid_origin(int* x, int* y) {
  *x = origin_x.load();
  *y = origin_y.load();
}

HANDLE con_wake_event() {
  if (!wake) wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return wake;
}

int con_exit_offer() { return exit_offer.load(); }
void con_set_exit_offer(int offer) { exit_offer.store(offer); }
