// Runs a function in a forked child with standard output and error captured, for code that
// ends the process (fatal errors, the install sequence).
#pragma once
#include <functional>
#include <string>

struct ChildResult {
  int exit_code = -1;  // -1 when ended by a signal or timed out
  int term_signal = 0;
  std::string out;
  std::string err;
};

// fn runs in the child; returning from it ends the child with code 0. The child is killed
// after timeout_ms.
ChildResult run_in_child(const std::function<void()>& fn, int timeout_ms = 60000);
