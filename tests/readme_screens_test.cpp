// The screens shown in the README are the demo's own cells: a whole demo installation runs
// headless, and the welcome, agreement, directory and completion screens must be, cell for
// cell, the ones stored in docs/screens/ (tools/screenshots.py draws the pictures from them).
// ORV_UPDATE_SCREENS=1 writes the cells of this run into the tree instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/install_harness.h"

namespace {

using namespace harness;

// 25 lines of 80 cells, each as four hex digits: character, then attribute.
std::string cells_text(const ScreenSnapshot& s) {
  std::string out;
  char buf[8];
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      std::snprintf(buf, sizeof buf, "%02X%02X", s.ch(c, r), s.attr(c, r));
      out += buf;
    }
    out += "\n";
  }
  return out;
}

TEST(ReadmeScreens, StoredCellsAreTheDemosScreens) {
  Sandbox box;
  RunPlan plan;
  plan.members = {{"orvane.pif", bytes_of("a pif")}, {"readme.txt", bytes_of("Read me.\r\n")}};
  plan.script = [] {
    script_to_extraction();
    keys({KEY_ENTER, KEY_ENTER});  // Start menu: Yes; completion
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const char* const wanted[] = {"welcome", "page1", "last", "directory", "complete"};
  bool update = std::getenv("ORV_UPDATE_SCREENS") && std::string(std::getenv("ORV_UPDATE_SCREENS")) == "1";
  for (const char* kind : wanted) {
    SCOPED_TRACE(kind);
    const ScreenSnapshot* shot = nullptr;
    for (const ScreenSnapshot& s : o.screens)
      if (!shot && box_kind(find_box(s)) == kind) shot = &s;
    ASSERT_NE(shot, nullptr);
    std::string path = std::string(ORV_SOURCE_DIR) + "/docs/screens/" + kind + ".cells";
    if (update) {
      std::ofstream(path) << cells_text(*shot);
      continue;
    }
    std::ifstream in(path);
    std::stringstream stored;
    stored << in.rdbuf();
    EXPECT_EQ(stored.str(), cells_text(*shot))
        << path << " differs from the screen: ORV_UPDATE_SCREENS=1 and tools/screenshots.py renew it";
  }
}

}  // namespace
