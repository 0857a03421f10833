// The real installer on the demo product in a real 80 x 25 terminal: whole installations by
// keyboard and by mouse, the ways of leaving, and the console phase's endings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "support/sanitizers.h"
#include "support/e2e_sandbox.h"

namespace {

namespace fs = std::filesystem;

using Sandboxed = E2eSandbox;

void expect_given_back(const Sandboxed& r) {
  EXPECT_FALSE(r.tmux.tty_before().empty());
  EXPECT_EQ(r.tmux.tty_after(), r.tmux.tty_before());
  EXPECT_EQ(r.tmux.modes(), GIVEN_BACK);
}

TEST(EndToEnd, FullInstallWithEnterOnEveryScreen) {
  REQUIRE_E2E();
  Sandboxed r;
  START(r);
  AWAIT(r, "This install program will install");
  EXPECT_TRUE(r.tmux.screen().find("Orvane Version 1.02 Demo on your computer.") != std::string::npos);
  std::vector<std::string> rows = r.tmux.rows();
  EXPECT_NE(rows[0].find("Orvane Version 1.02 Demo"), std::string::npos);
  EXPECT_NE(rows[24].find("All rights reserved."), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, "(continued on next screen)");
  EXPECT_NE(r.tmux.screen().find("SOFTWARE AGREEMENT"), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, "Accept");
  EXPECT_NE(r.tmux.screen().find("SOFTWARE AGREEMENT (continued)"), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, "Install directory:");
  EXPECT_NE(r.tmux.screen().find("C:\\Games\\Orvane"), std::string::npos);
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  AWAIT(r, "does not exist.  Create it?");
  r.tmux.key("Enter");
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  std::string done = r.tmux.screen();
  EXPECT_NE(done.find("To run Orvane Version 1.02 Demo, simply type ORVANE at the command prompt,"),
            std::string::npos);
  EXPECT_NE(done.find("or select it from the Windows start menu under Programs\\Orvane."),
            std::string::npos);
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(), 0);

  // The text screen is gone; the console shows the finished loading bar: 21 reads of
  // 64 KiB chunks for the demo's 1.3 MB of member data.
  rows = r.tmux.rows();
  EXPECT_EQ(rows[0], "Loading [" + std::string(21, '.') + "]");
  expect_given_back(r);

  std::string dir = r.home + "/Games/Orvane";
  for (const char* m : DEMO_MEMBERS) {
    SCOPED_TRACE(m);
    std::string name = m;
    if (name == "orvane.pif" || name == "setup.pif") {
      std::string base = name.substr(0, name.size() - 4);
      EXPECT_EQ(read_file_bytes(dir + "/" + name), demo_pif_for(base, "C:\\Games\\Orvane"));
    } else {
      EXPECT_EQ(read_file_bytes(dir + "/" + name), demo_file(name));
    }
  }
  std::string menu = r.home + "/Windows/StartM~1/Programs/Orvane";
  std::set<std::string> copied;
  for (auto& e : fs::directory_iterator(menu)) copied.insert(e.path().filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"orvane.pif", "setup.pif", "readme.txt", "order.txt",
                                           "contest.txt"}));
  EXPECT_EQ(read_file_bytes(menu + "/orvane.pif"), demo_pif_for("orvane", "C:\\Games\\Orvane"));
  EXPECT_EQ(read_file_bytes(menu + "/readme.txt"), demo_file("readme.txt"));
}

TEST(EndToEnd, TypedDirectoryIsCreatedWithItsParents) {
  REQUIRE_E2E();
  Sandboxed r;
  START(r);
  ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY));
  for (int i = 0; i < 15; ++i) r.tmux.key("BSpace");
  const std::string typed = "c:\\Apps/Fun\\Orvane";
  r.tmux.text(typed);
  AWAIT(r, typed);
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  AWAIT(r, "does not exist.  Create it?");
  EXPECT_NE(r.tmux.screen().find(typed), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Down");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  EXPECT_NE(r.tmux.screen().find("simply type ORVANE at the command prompt."), std::string::npos);
  EXPECT_EQ(r.tmux.screen().find("Windows start menu"), std::string::npos);
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);

  std::string dir = r.home + "/Apps/Fun/Orvane";
  ASSERT_TRUE(fs::is_directory(dir));
  // The .pif files name the directory exactly as it was typed.
  EXPECT_EQ(read_file_bytes(dir + "/orvane.pif"), demo_pif_for("orvane", typed));
  EXPECT_EQ(read_file_bytes(dir + "/setup.pif"), demo_pif_for("setup", typed));
  EXPECT_EQ(read_file_bytes(dir + "/music.dat"), demo_file("music.dat"));
  EXPECT_FALSE(fs::exists(r.home + "/Games"));
  EXPECT_FALSE(fs::exists(r.home + "/Windows/StartM~1/Programs/Orvane"));
}

TEST(EndToEnd, LeavingWithEscOnAPage) {
  REQUIRE_E2E();
  Sandboxed r;
  START(r);
  ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::AGREEMENT_FIRST));
  r.tmux.key("Escape");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  // No question on the way out, nothing installed, the console as it was.
  EXPECT_EQ(r.tmux.screen().find("Install has not been completed."), std::string::npos);
  EXPECT_EQ(r.tmux.rows()[0], "Loading [" + std::string(21, '.') + "]");
  expect_given_back(r);
  EXPECT_FALSE(fs::exists(r.home + "/Games"));
}

TEST(EndToEnd, LeavingThroughTheExitQuestion) {
  REQUIRE_E2E();
  Sandboxed r;
  START(r);
  ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY));
  r.tmux.key("Escape");
  AWAIT(r, "Install has not been completed.");
  EXPECT_NE(r.tmux.screen().find("Are you sure you want to exit?"), std::string::npos);
  r.tmux.key("Down");
  r.tmux.key("Enter");  // No: the directory dialog again
  AWAIT(r, "Install directory:");
  r.tmux.key("Escape");
  AWAIT(r, "Install has not been completed.");
  r.tmux.key("Enter");  // Yes
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
  EXPECT_FALSE(fs::exists(r.home + "/Games"));
}

// Clicks the centre of the row that shows label.
void click_label(Sandboxed& r, const std::string& label) {
  std::pair<int, int> at = locate(r.tmux.rows(), label);
  ASSERT_GE(at.first, 0) << label << "\n" << r.tmux.screen();
  r.tmux.click(at.second + static_cast<int>(label.size()) / 2, at.first);
}

TEST(EndToEnd, InstallDrivenByTheMouse) {
  REQUIRE_E2E();
  Sandboxed r;
  START(r);
  AWAIT(r, "This install program will install");
  click_label(r, "Continue");
  AWAIT(r, "(continued on next screen)");
  click_label(r, "Continue");
  AWAIT(r, "Accept");
  click_label(r, "Accept");
  AWAIT(r, "Install directory:");
  click_label(r, " Ok ");
  AWAIT(r, "does not exist.  Create it?");
  click_label(r, "Yes");
  AWAIT(r, "Add to Windows start menu?");
  click_label(r, "No");
  AWAIT(r, "Installation complete.");
  r.tmux.click(3, 2);  // anywhere
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
  EXPECT_EQ(read_file_bytes(r.home + "/Games/Orvane/sprites.dat"), demo_file("sprites.dat"));
  EXPECT_FALSE(fs::exists(r.home + "/Windows/StartM~1/Programs/Orvane"));
}

TEST(EndToEnd, RightClickCancels) {
  REQUIRE_E2E();
  Sandboxed r;
  START(r);
  AWAIT(r, "This install program will install");
  r.tmux.click(70, 20, 2);
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  expect_given_back(r);
}

// Links and a FIFO left where members go, in the install directory and in the Start-menu
// folder: each member becomes a regular file there, and nothing outside is written.
TEST(EndToEnd, LinksAndFifosWhereMembersGoAreReplacedNotFollowed) {
  REQUIRE_E2E();
  Sandboxed r;
  std::string dir = r.home + "/Games/Orvane";
  std::string menu = r.home + "/Windows/StartM~1/Programs/Orvane";
  std::string outside = r.root / "outside";
  fs::create_directories(dir);
  fs::create_directories(menu);
  fs::create_directories(outside);
  ASSERT_TRUE(write_file_bytes(outside + "/victim", bytes_of("keep me")));
  ASSERT_EQ(symlink((outside + "/victim").c_str(), (dir + "/orvane.exe").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/created").c_str(), (dir + "/readme.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/levels.dat").c_str(), 0666), 0);
  ASSERT_EQ(symlink((outside + "/victim").c_str(), (menu + "/orvane.pif").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/menu").c_str(), (menu + "/order.txt").c_str()), 0);
  ASSERT_TRUE(r.start());
  ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY));
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(), 0);

  for (const std::string& path : {dir + "/orvane.exe", dir + "/readme.txt", dir + "/levels.dat",
                                  menu + "/orvane.pif", menu + "/order.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  }
  EXPECT_EQ(read_file_bytes(dir + "/orvane.exe"), demo_file("orvane.exe"));
  EXPECT_EQ(read_file_bytes(dir + "/readme.txt"), demo_file("readme.txt"));
  EXPECT_EQ(read_file_bytes(dir + "/levels.dat"), demo_file("levels.dat"));
  EXPECT_EQ(read_file_bytes(menu + "/orvane.pif"), demo_pif_for("orvane", "C:\\Games\\Orvane"));
  EXPECT_EQ(read_file_bytes(menu + "/order.txt"), demo_file("order.txt"));
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(outside)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"victim"});
  EXPECT_EQ(read_file_bytes(outside + "/victim"), bytes_of("keep me"));
}

const std::string PROMPT = "Press any key to exit...";

TEST(EndToEnd, ConsolePhaseEndings) {
  REQUIRE_E2E();
  struct Case {
    const char* what;
    std::function<void(const std::string& work)> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no installer file", [](const std::string&) {},
       "Error: Could not open installation archive file 'orvne10d.exe'"},
      {"an invalid installer file",
       [](const std::string& work) {
         InstallerLayout l;
         l.magic = "ARCW";
         l.members = {{"a.txt", bytes_of("a"), {}, {}}};
         write_file_bytes(work + "/orvne10d.exe", build_installer(l));
       },
       "Error: Invalid installation archive file 'orvne10d.exe'"},
      {"not an executable at all",
       [](const std::string& work) { write_file_bytes(work + "/orvne10d.exe", bytes_of("plain text")); },
       "Error: Invalid installation archive file 'orvne10d.exe'"},
      // Opening the installer file never waits for a writer that does not come.
      {"a FIFO in place of the installer file",
       [](const std::string& work) { mkfifo((work + "/orvne10d.exe").c_str(), 0666); },
       "Error: Could not open installation archive file 'orvne10d.exe'"},
      {"a member named like a DOS device",
       [](const std::string& work) {
         InstallerLayout l;
         l.members = {{"readme.txt", bytes_of("a"), {}, {}}, {"CON.TXT", bytes_of("to the console"), {}, {}}};
         write_file_bytes(work + "/orvne10d.exe", build_installer(l));
       },
       "Error: Invalid installation archive file 'orvne10d.exe'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandboxed r(false);
    c.prepare(r.work);
    START(r);
    AWAIT(r, PROMPT);
    std::vector<std::string> rows = r.tmux.rows();
    EXPECT_EQ(rows[0], c.message);
    EXPECT_EQ(rows[1], PROMPT);
    // It waits for the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(r.tmux.exited());
    r.tmux.text("q");
    EXPECT_EQ(r.tmux.wait_exit(), 1);
    rows = r.tmux.rows();
    EXPECT_EQ(rows[0], c.message);
    EXPECT_EQ(rows[1], PROMPT);
    // The key went to the installer, not to the shell after it.
    EXPECT_EQ(read_file_text(r.state + "/rc"), "1\n");
    expect_given_back(r);
  }
}

TEST(EndToEnd, KeyDuringLoadingIsAUserAbort) {
  REQUIRE_E2E();
  // 192 MiB of member data (a sparse file), read in 24 chunks of 8 MiB: long enough to press
  // a key while the bar fills. A machine that loads it before the first key arrives gets
  // another try with a member twice as large (up to 1.5 GiB).
  for (int attempt = 0;; ++attempt) {
    Sandboxed r(false);
    const uint32_t size = (192u << 20) << std::min(attempt, 3);
    {
      InstallerLayout l;
      l.members = {{"big.dat", {}, {}, size}};
      std::vector<uint8_t> head = build_installer(l);
      std::ofstream f(r.work + "/orvne10d.exe", std::ios::binary);
      f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    fs::resize_file(r.work + "/orvne10d.exe", fs::file_size(r.work + "/orvne10d.exe") + size);
    START(r);
    AWAIT(r, "Loading [");
    // Keys until the loading gives up; each arrives between two reads.
    for (int i = 0; i < 100 && !r.tmux.exited(); ++i) {
      r.tmux.text("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (r.tmux.rows()[0].rfind("Loading [", 0) != 0) {
      // The screen opened before a key arrived: leave it and try again.
      ASSERT_LT(attempt, 5) << "the loading was over before a key could be sent: " << r.tmux.screen();
      r.tmux.key("Escape");
      r.tmux.wait_exit();
      continue;
    }
    EXPECT_EQ(r.tmux.wait_exit(), 0);
    std::vector<std::string> rows = r.tmux.rows();
    // The bar stays unfinished and the message follows below it, without a key prompt.
    EXPECT_EQ(rows[0].rfind("Loading [", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find(' ', 9), std::string::npos) << "the bar was filled: " << rows[0];
    EXPECT_EQ(rows[1], "User abort");
    EXPECT_EQ(r.tmux.screen().find(PROMPT), std::string::npos);
    expect_given_back(r);
    break;
  }
}


// The installed files, then the Start-menu copies, are synced (one file-system sync each)
// before the completion box: a full install makes exactly those two syncs, and failing either
// ends with the write error of that step's last file and no completion box.
TEST(EndToEnd, FilesAreSyncedBeforeTheCompletionBox) {
  REQUIRE_E2E();
#ifdef ORV_ASAN
  GTEST_SKIP() << "the sanitizer runtime must be the first library, so nothing can be preloaded";
#endif
  struct Case {
    int failing_sync;  // 0: none
    const char* file;  // the error box names it
  } cases[] = {{0, nullptr}, {1, "sounds.dat"}, {2, "contest.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_sync);
    Sandboxed r;
    const std::string count = r.state + "/syncs";
    ASSERT_TRUE(r.start({"LD_PRELOAD=" + build_path("tests/liborv_sync_fault.so"),
                         "ORV_FAIL_SYNC=" + std::to_string(c.failing_sync), "ORV_SYNC_COUNT=" + count}));
    // Each key waits for its screen: a key sent before a dialog opens is discarded by it.
    ASSERT_NO_FATAL_FAILURE(walk_to(r, Stop::DIRECTORY));
    r.tmux.key("Enter");  // from the field to Ok
    r.tmux.key("Enter");
    AWAIT(r, "does not exist.  Create it?");
    r.tmux.key("Enter");
    if (c.failing_sync != 1) {
      AWAIT(r, "Add to Windows start menu?");
      r.tmux.key("Enter");
    }
    if (!c.file) {
      AWAIT(r, "Installation complete.");
      r.tmux.key("Enter");
      EXPECT_EQ(r.tmux.wait_exit(), 0);
      std::ifstream in(count);
      int syncs = 0;
      in >> syncs;
      EXPECT_EQ(syncs, 2);
      continue;
    }
    const std::string message = std::string("Could not write file '") + c.file + "'";
    AWAIT(r, message);
    EXPECT_EQ(r.tmux.screen().find("Installation complete."), std::string::npos);
    r.tmux.key("Enter");  // the error box
    r.tmux.key("x");      // the key prompt
    EXPECT_EQ(r.tmux.wait_exit(), 1);
  }
}

}  // namespace
