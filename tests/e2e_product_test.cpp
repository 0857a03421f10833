// The real POSIX installer in a real 80 x 25 terminal on a product written from scratch and
// packed with arcv create --product: the installer file is named on the command line, and the
// installer shows that product's texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/e2e_sandbox.h"

namespace {

namespace fs = std::filesystem;

const char* const DESCRIPTION =
    "[product]\n"
    "title = Starfall Deluxe 2.0\n"
    "file = starfal.exe\n"
    "directory = C:\\Apps\\Starfall\n"
    "name = Starfall\n"
    "command = STARFALL\n"
    "notice = Starfall (c) 2026 Northwind Games\n"
    "[start menu]\n"
    "skip = notes.txt\n"
    "[page]\n"
    "line = Starfall licence, page one.\n"
    "[page]\n"
    "line = Page two: \xC3\xA9toiles \xE2\x94\x80\xE2\x94\x80 the last one.\n";

TEST(EndToEndProduct, NamedOnTheCommandLineShowsItsOwnTexts) {
  REQUIRE_E2E();
  E2eSandbox r(false);
  std::ofstream(r.root / "starfall.ini") << DESCRIPTION;
  std::ofstream(r.root / "readme.txt") << "Read me.\r\n";
  std::ofstream(r.root / "notes.txt") << "Notes.\r\n";
  std::ofstream(r.root / "star.pif") << "not much of a pif";
  ProcessResult packed = run_process({build_path("arcv"), "create", "--product", r.root / "starfall.ini",
                                      r.work + "/starfal.exe", r.root / "readme.txt", r.root / "notes.txt",
                                      r.root / "star.pif"},
                                     r.work);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // The installer with the product's file as its one argument.
  std::string wrapper = r.root / "run.sh";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << build_path("orvne10d") << "' starfal.exe\n";
  chmod(wrapper.c_str(), 0755);
  ASSERT_TRUE(r.tmux.start(wrapper, r.work, {"HOME=" + r.home}, r.state, 80, 25)) << r.tmux.why;

  AWAIT(r, "Starfall Deluxe 2.0 on your computer.");
  std::vector<std::string> rows = r.tmux.rows();
  EXPECT_NE(rows[0].find("Starfall Deluxe 2.0"), std::string::npos);
  EXPECT_NE(rows[24].find("Starfall (c) 2026 Northwind Games"), std::string::npos);
  r.tmux.key("Enter");
  AWAIT(r, "Starfall licence, page one.");
  r.tmux.key("Enter");
  // Shown as the terminal can: the glyphs themselves, or their ASCII look-alikes.
  AWAIT(r, "toiles");
  AWAIT(r, " the last one.");
  r.tmux.key("Enter");
  AWAIT(r, "C:\\Apps\\Starfall");
  r.tmux.key("Enter");
  r.tmux.key("Enter");
  AWAIT(r, "does not exist.  Create it?");
  r.tmux.key("Enter");
  AWAIT(r, "Add to Windows start menu?");
  r.tmux.key("Enter");
  AWAIT(r, "Installation complete.");
  EXPECT_NE(r.tmux.screen().find("To run Starfall Deluxe 2.0, simply type STARFALL at the command prompt,"),
            std::string::npos);
  EXPECT_NE(r.tmux.screen().find("or select it from the Windows start menu under Programs\\Starfall."),
            std::string::npos);
  r.tmux.key("Enter");
  EXPECT_EQ(r.tmux.wait_exit(), 0);
  EXPECT_EQ(read_file_text(r.home + "/Apps/Starfall/readme.txt"), "Read me.\r\n");
  std::set<std::string> copied;
  for (auto& e : fs::directory_iterator(r.home + "/Windows/StartM~1/Programs/Starfall"))
    copied.insert(e.path().filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"star.pif", "readme.txt"}));
}

}  // namespace
