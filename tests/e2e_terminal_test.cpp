// The real installer as a citizen of the terminal (tmux): any size at start, nothing acting
// on boxes the user has not seen, pastes of any length, the terminal descriptions of this
// machine, and job control from a shell. After each run the terminal is as found and no
// input is left over for the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/e2e_sandbox.h"

namespace {

namespace fs = std::filesystem;

const std::string WELCOME = "This install program will install";
const std::string PROMPT = "Press any key to exit...";

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The terminal tests place the installer file themselves.
struct Sandbox : E2eSandbox {
  Sandbox() : E2eSandbox(false) {}
  // An installer with one stored member of `size` bytes (a sparse file: quick to make).
  void big(uint32_t size) {
    InstallerLayout l;
    l.members = {{"big.dat", {}, {}, size}};
    std::vector<uint8_t> head = build_installer(l);
    {
      std::ofstream f(work + "/orvne10d.exe", std::ios::binary);
      f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    fs::resize_file(work + "/orvne10d.exe", fs::file_size(work + "/orvne10d.exe") + size);
  }
};

void expect_given_back(const Sandbox& r) {
  EXPECT_FALSE(r.tmux.tty_before().empty());
  EXPECT_EQ(r.tmux.tty_after(), r.tmux.tty_before());
  EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
  EXPECT_EQ(r.tmux.leftover(), "") << "input left for the shell";
}

// Still showing text after a while: nothing acted on the box.
void expect_stays(const Sandbox& r, const std::string& text) {
  pause_ms(400);
  EXPECT_NE(r.tmux.screen().find(text), std::string::npos) << r.tmux.screen();
  EXPECT_FALSE(r.tmux.exited());
}

TEST(EndToEndTerminal, SmallAtStartWaitsAndKeysAndClicksDoNothingUnseen) {
  REQUIRE_E2E();
  for (auto [cols, rows] : {std::pair{80, 24}, std::pair{79, 25}}) {
    std::string now = "(now " + std::to_string(cols) + " x " + std::to_string(rows) + ")";
    SCOPED_TRACE(now);
    Sandbox r;
    r.demo();
    START(r, {}, cols, rows);
    AWAIT(r, now);
    EXPECT_NE(r.tmux.screen().find("80 x 25"), std::string::npos);
    // Enter six times and a click on the welcome box's Continue, all unseen.
    for (int i = 0; i < 6; ++i) r.tmux.key("Enter");
    r.tmux.click(40, 13);
    pause_ms(300);
    r.tmux.resize(80, 25);
    AWAIT(r, WELCOME);
    expect_stays(r, WELCOME);
    EXPECT_EQ(r.tmux.screen().find("SOFTWARE AGREEMENT"), std::string::npos);
    // Seen now: Enter goes on.
    r.tmux.key("Enter");
    AWAIT(r, "SOFTWARE AGREEMENT");
    r.tmux.key("Escape");
    EXPECT_EQ(r.tmux.wait_exit(), 0);
    expect_given_back(r);
  }
}

TEST(EndToEndTerminal, EscapeWhileTooSmallOffersTheWayOut) {
  REQUIRE_E2E();
  Sandbox r;
  r.demo();
  START(r, {}, 60, 20);
  AWAIT(r, "Esc leaves.");
  r.tmux.key("Escape");
  AWAIT(r, "Leave the installer?");
  r.tmux.text("a");  // any other key: go on waiting
  AWAIT(r, "Esc leaves.");
  r.tmux.key("Escape");
  AWAIT(r, "Leave the installer?");
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
}

// A press and release in one write: over before any poll could see the button held.
void quick_click(const Sandbox& r, int col, int row) {
  std::string pos = "0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1);
  r.tmux.bytes("\x1b[<" + pos + "M\x1b[<" + pos + "m");
}

// A zero-length click (a touchpad tap) on a button chooses it, as a held one does; one on no
// button does nothing.
TEST(EndToEndTerminal, QuickClickOnAButtonChoosesIt) {
  REQUIRE_E2E();
  Sandbox r;
  r.demo();
  START(r);
  AWAIT(r, WELCOME);
  quick_click(r, 3, 2);
  expect_stays(r, WELCOME);
  std::pair<int, int> at = locate(r.tmux.rows(), "Continue");
  ASSERT_GE(at.first, 0) << r.tmux.screen();
  quick_click(r, at.second + 4, at.first);
  AWAIT(r, "SOFTWARE AGREEMENT");
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
}

// A click while "Loading [" fills is over before the welcome box exists: it does not press
// its Exit button, held for a moment or not at all.
TEST(EndToEndTerminal, ClickDuringLoadingDoesNotActOnTheWelcomeBox) {
  REQUIRE_E2E();
  // The click must land while the bar is still filling; a machine that loads faster than the
  // click can be sent gets another try, with a member twice as large each time (up to 1.5 GB).
  for (int attempt = 0, quick = 0; quick < 2; ++attempt) {
    SCOPED_TRACE(quick ? "zero-length click" : "held click");
    Sandbox r;
    r.big((192u << 20) << std::min(attempt, 3));
    START(r);
    AWAIT(r, "Loading [");
    if (quick)  // where Exit will be
      quick_click(r, 40, 14);
    else
      r.tmux.click(40, 14);
    std::string first = r.tmux.rows()[0];
    bool during = first.rfind("Loading [", 0) == 0 && first.find(' ', 9) != std::string::npos;
    if (!during) {
      ASSERT_LT(attempt, 6) << "the loading was over before the click could be sent: " << first;
      continue;
    }
    AWAIT(r, WELCOME);
    expect_stays(r, WELCOME);
    r.tmux.key("Escape");
    EXPECT_EQ(r.tmux.wait_exit(), 0);
    expect_given_back(r);
    ++quick;
    attempt = -1;
  }
}

// Keys and clicks that come with the key that starts the extraction (130 keys: more than
// the queue holds) and with the one that starts the Start-menu copy are gone before the
// next question and the completion box appear.
TEST(EndToEndTerminal, KeysAndClicksDuringExtractionDoNotAnswerTheNextBox) {
  REQUIRE_E2E();
  Sandbox r;
  r.demo();
  START(r);
  ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY));
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  AWAIT(r, "does not exist.  Create it?");
  std::string press = "\x1b[<0;41;14M", release = "\x1b[<0;41;14m";
  r.tmux.bytes("\r" + std::string(130, 'a') + "\r" + press + release);
  AWAIT(r, "Add to Windows start menu?");
  expect_stays(r, "Add to Windows start menu?");
  r.tmux.bytes("\r" + press + release + "\r");
  AWAIT(r, "Installation complete.");
  expect_stays(r, "Installation complete.");
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
  EXPECT_TRUE(fs::exists(r.home + "/Windows/StartM~1/Programs/Orvane/readme.txt"));
}

// Pastes of every length keep the installer responsive: the field takes what fits, keys
// work at once afterwards, and nothing of the paste reaches the shell.
TEST(EndToEndTerminal, PastesOfAnyLengthKeepTheInstallerResponsive) {
  REQUIRE_E2E();
  for (size_t n : {size_t{127}, size_t{128}, size_t{100000}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    Sandbox r;
    r.demo();
    START(r);
    ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY));
    r.tmux.paste(std::string(n, 'a'));
    // The field holds 51 characters: the directory and 36 of the pasted ones.
    AWAIT(r, "C:\\Games\\Orvane" + std::string(36, 'a'));
    // A key typed while the rest of the paste still streams in may find the queue full and be
    // lost like the paste's own excess; the installer takes the next one.
    bool erased = false;
    for (int i = 0; i < 20 && !erased; ++i) {
      r.tmux.key("BSpace");
      erased = r.tmux.wait_for("C:\\Games\\Orvane" + std::string(35, 'a') + " ", 300);
    }
    ASSERT_TRUE(erased) << r.tmux.screen();
    r.tmux.key("Escape");
    AWAIT(r, "Install has not been completed.");
    r.tmux.key("Enter");
    EXPECT_EQ(r.tmux.wait_exit(), 0);
    expect_given_back(r);
  }
}

// 300 characters typed before the program starts: it does not hang before "Loading [", the
// keys do nothing, and none reaches the shell.
TEST(EndToEndTerminal, KeysTypedBeforeStartAreDiscarded) {
  REQUIRE_E2E();
  Sandbox r;
  r.demo();
  START(r, {}, 80, 25, "sleep 1");
  r.tmux.text(std::string(300, 'b'));
  AWAIT(r, WELCOME);
  expect_stays(r, WELCOME);
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
}

// The terminal descriptions of this machine: the Linux console and vt100 have no alternate
// screen (the installer clears and leaves a clean screen), screen has one; dumb and an unset
// TERM cannot address the cursor and get the init error with the key prompt.
TEST(EndToEndTerminal, TerminalTypesFromTerminfo) {
  REQUIRE_E2E();
  struct Case {
    std::vector<std::string> env;
    bool alternate;
  };
  const Case shown[] = {{{"TERM=linux"}, false}, {{"TERM=screen"}, true}, {{"TERM=vt100"}, false}};
  for (const Case& c : shown) {
    SCOPED_TRACE(c.env[0]);
    Sandbox r;
    r.demo();
    START(r, c.env);
    AWAIT(r, WELCOME);
    EXPECT_EQ(r.tmux.format("#{alternate_on}"), c.alternate ? "1" : "0");
    r.tmux.key("Escape");
    EXPECT_EQ(r.tmux.wait_exit(), 0);
    EXPECT_EQ(r.tmux.screen().find("install program"), std::string::npos) << r.tmux.screen();
    expect_given_back(r);
  }
  for (const std::vector<std::string>& env : {std::vector<std::string>{"TERM=dumb"}, {"-u", "TERM"}}) {
    SCOPED_TRACE(env.back());
    Sandbox r;
    r.demo();
    START(r, env);
    AWAIT(r, PROMPT);
    EXPECT_NE(r.tmux.screen().find("Error: Could not initialize text display"), std::string::npos);
    EXPECT_EQ(r.tmux.modes(), GIVEN_BACK) << "nothing switched on at the prompt";
    r.tmux.text("q");
    EXPECT_EQ(r.tmux.wait_exit(), 1);
    expect_given_back(r);
  }
}

// Ctrl+Z from a shell with job control suspends the installer with the terminal given back;
// fg brings the text screen back as it was.
TEST(EndToEndTerminal, CtrlZSuspendsAndFgRedraws) {
  REQUIRE_E2E();
  Sandbox r;
  r.demo();
  std::string shell = r.work + "/shell.sh";
  std::ofstream(shell) << "#!/bin/sh\nPS1='$ ' exec /bin/bash --norc --noprofile -i\n";
  fs::permissions(shell, fs::perms::owner_all);
  ASSERT_TRUE(r.tmux.start(shell, r.work, {"HOME=" + r.home}, r.state)) << "tmux cannot start: " << r.tmux.why;
  AWAIT(r, "$");
  r.tmux.text(build_path("orvne10d"));
  r.tmux.key("Enter");
  AWAIT(r, WELCOME);
  r.tmux.key("C-z");
  AWAIT(r, "Stopped");
  EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
  r.tmux.text("fg");
  r.tmux.key("Enter");
  AWAIT(r, WELCOME);
  EXPECT_EQ(r.tmux.format("#{alternate_on}"), "1");
  r.tmux.key("Enter");
  AWAIT(r, "SOFTWARE AGREEMENT");
  r.tmux.key("Escape");
  ASSERT_TRUE(r.tmux.wait_for("$ ", 5000) || r.tmux.wait_for("$", 5000));
  pause_ms(200);
  EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
  EXPECT_EQ(r.tmux.screen().find("SOFTWARE AGREEMENT"), std::string::npos) << r.tmux.screen();
}

// A start script that does not exec the installer leaves a parent shell in the installer's
// process group: Ctrl+Z stops the whole group, the parent first, and the interactive shell
// takes the terminal at once. The installer has given the terminal back before that, so
// nothing waits for the terminal while stopped; fg redraws, the keys still work, `bg` leaves
// it waiting (no processor used) until fg, and Ctrl+C still ends it.
TEST(EndToEndTerminal, CtrlZUnderAParentShellInTheSameGroup) {
  REQUIRE_E2E();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox r;
    r.demo();
    std::string shell = r.work + "/shell.sh";
    std::ofstream(shell) << "#!/bin/sh\nPS1='$ ' exec /bin/bash --norc --noprofile -i\n";
    fs::permissions(shell, fs::perms::owner_all);
    std::string script = r.work + "/start.sh";
    std::ofstream(script) << "#!/bin/sh\n" << build_path("orvne10d") << "\necho \"script ends $?\"\n";
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(r.tmux.start(shell, r.work, {"HOME=" + r.home}, r.state)) << "tmux cannot start: " << r.tmux.why;
    AWAIT(r, "$");
    r.tmux.text(script);
    r.tmux.key("Enter");
    AWAIT(r, WELCOME);
    r.tmux.key("C-z");
    AWAIT(r, "Stopped");
    pause_ms(300);
    EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
    if (round == 1) {
      // Continued in the background: the installer leaves the terminal alone and waits.
      r.tmux.text("bg");
      r.tmux.key("Enter");
      pause_ms(500);
      EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
      EXPECT_EQ(r.tmux.screen().find("install program"), std::string::npos) << r.tmux.screen();
    }
    r.tmux.text("fg");
    r.tmux.key("Enter");
    AWAIT(r, WELCOME);
    EXPECT_EQ(r.tmux.format("#{alternate_on}"), "1");
    r.tmux.key("Enter");
    AWAIT(r, "SOFTWARE AGREEMENT");
    if (round == 2) {
      r.tmux.key("C-c");
    } else {
      r.tmux.key("Escape");
      AWAIT(r, "script ends 0");
    }
    pause_ms(300);
    ASSERT_TRUE(r.tmux.wait_for("$ ", 5000));
    EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
    EXPECT_EQ(r.tmux.screen().find("SOFTWARE AGREEMENT"), std::string::npos) << r.tmux.screen();
  }
}

}  // namespace
