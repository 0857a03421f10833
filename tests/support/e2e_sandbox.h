// The real installer in a tmux terminal: a sandbox with HOME (the C: drive, with the
// Start-menu Programs folder), a working directory and a state folder, and the checks and
// waits the end-to-end tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/demo_product.h"
#include "support/installer_file.h"
#include "support/process.h"
#include "support/tmux.h"

// The terminal modes a run must leave as it found them (as the session reports them).
inline const std::string GIVEN_BACK = "0 1 0 0 0 0";

struct E2eSandbox {
  TempDir root;
  std::string home, work, state;
  TmuxSession tmux;

  explicit E2eSandbox(bool with_installer = true, bool programs = true) {
    namespace fs = std::filesystem;
    home = root / "home";
    work = root / "work";
    state = root / "state";
    fs::create_directories(work);
    fs::create_directories(state);
    fs::create_directories(home);
    if (programs) fs::create_directories(home + "/Windows/StartM~1/Programs");
    if (with_installer) demo();
  }
  void demo() { std::filesystem::copy_file(demo_dir() + "/orvne10d.exe", work + "/orvne10d.exe"); }
  bool start(std::vector<std::string> env = {}, int cols = 80, int rows = 25, const std::string& before = "") {
    env.push_back("HOME=" + home);
    return tmux.start(build_path("orvne10d"), work, env, state, cols, rows, before);
  }
};

inline bool e2e_prerequisites(std::string& why) {
  if (!tmux_available()) {
    why = "tmux is not installed (apt-get install tmux)";
    return false;
  }
  if (!std::filesystem::exists(demo_dir() + "/orvne10d.exe")) {
    why = "the demo installer has not been built (target demo)";
    return false;
  }
  return true;
}

#define REQUIRE_E2E()                           \
  do {                                          \
    std::string why;                            \
    ASSERT_TRUE(e2e_prerequisites(why)) << why; \
  } while (0)

#define START(run, ...) ASSERT_TRUE((run).start(__VA_ARGS__)) << "tmux cannot start: " << (run).tmux.why

// Waits for text and reports the screen when it does not come.
#define AWAIT(run, text) \
  ASSERT_TRUE((run).tmux.wait_for(text)) << "waiting for: " << (text) << "\n" << (run).tmux.screen()
