// The demo product as the end-to-end tests find it in the build: its folder, its members, and
// the bytes an installed member must have.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/installer_file.h"

inline const char* const DEMO_MEMBERS[] = {"orvane.exe", "orvane.pif", "orvane.ico", "setup.exe",
                                           "setup.pif",  "setup.ico",  "readme.txt", "order.txt",
                                           "contest.txt", "levels.dat", "sprites.dat", "music.dat",
                                           "sounds.dat"};

inline std::string demo_dir() { return std::string(ORV_BUILD_DIR) + "/demo"; }

// A member of the demo as it was packed.
inline std::vector<uint8_t> demo_file(const std::string& name) {
  return read_file_bytes(demo_dir() + "/files/" + name);
}

// The demo's .pif with its three fields naming dir, as the installer writes it there.
inline std::vector<uint8_t> demo_pif_for(const std::string& base, const std::string& dir) {
  std::vector<uint8_t> p = demo_file(base + ".pif");
  auto put = [&](size_t at, const std::string& s) { std::memcpy(&p[at], s.c_str(), s.size() + 1); };
  put(0x24, dir + "\\" + base + ".exe");
  put(0x65, dir);
  put(0x273, dir + "\\" + base + ".ico");
  return p;
}

// The screens of the demo's way in, in order, each known by a text it shows.
enum class Stop { WELCOME, AGREEMENT_FIRST, AGREEMENT_LAST, DIRECTORY };
inline const char* const STOP_TEXT[] = {"This install program will install", "(continued on next screen)",
                                        "Accept", "Install directory:"};

// Waits for the welcome box, then goes on with Enter from screen to screen until stop is shown
// (a run in a tmux pane: anything with a TmuxSession `tmux`). Call it inside
// ASSERT_NO_FATAL_FAILURE: a screen that does not come ends the test.
template <class Run>
void walk_to(Run& r, Stop stop, int timeout_ms = 10000) {
  for (int s = 0;; ++s) {
    ASSERT_TRUE(r.tmux.wait_for(STOP_TEXT[s], timeout_ms)) << "waiting for: " << STOP_TEXT[s] << "\n"
                                                           << r.tmux.screen();
    if (s == static_cast<int>(stop)) return;
    r.tmux.key("Enter");
  }
}
