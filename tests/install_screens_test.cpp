// The screen frame, the welcome box and the agreement pages of both editions, driven through
// the whole install sequence by a scripted user.
#include <gtest/gtest.h>

#include <map>

#include "support/install_harness.h"

namespace {

using namespace harness;

std::vector<std::string> page_ids(const Outcome& o) {
  std::vector<std::string> ids;
  for (const Box& b : boxes_of(o)) ids.push_back(box_kind(b));
  return ids;
}

std::vector<TestMember> one_member() { return {{"readme.txt", bytes_of("read me\r\n"), {}, {}}}; }

struct PathCase {
  const char* what;
  bool sold;
  std::vector<int> keys;
  std::vector<std::string> screens;  // the box seen at each wait, one per key
  bool reaches_directory;            // the run ends at the directory dialog's exit question
};

TEST(WelcomeAndAgreement, EveryPathOfBothEditions) {
  const int E = KEY_ENTER, X = KEY_ESCAPE, D = KEY_DOWN, U = KEY_UP;
  const std::vector<PathCase> cases = {
      {.what = "demo: Esc on the welcome box", .sold = false, .keys = {X}, .screens = {"welcome"},
       .reaches_directory = false},
      {.what = "demo: Exit on the welcome box", .sold = false, .keys = {D, E},
       .screens = {"welcome", "welcome"}, .reaches_directory = false},
      {.what = "demo: Up wraps to Exit", .sold = false, .keys = {U, E},
       .screens = {"welcome", "welcome"}, .reaches_directory = false},
      {.what = "demo: Esc on page 1", .sold = false, .keys = {E, X},
       .screens = {"welcome", "page1"}, .reaches_directory = false},
      {.what = "demo: Exit on page 1", .sold = false, .keys = {E, D, E},
       .screens = {"welcome", "page1", "page1"}, .reaches_directory = false},
      {.what = "demo: Esc on the last page", .sold = false, .keys = {E, E, X},
       .screens = {"welcome", "page1", "last"}, .reaches_directory = false},
      {.what = "demo: Exit on the last page", .sold = false, .keys = {E, E, D, D, E},
       .screens = {"welcome", "page1", "last", "last", "last"}, .reaches_directory = false},
      {.what = "demo: Back on the last page gives page 1", .sold = false,
       .keys = {E, E, D, E, E, E, X, E},
       .screens = {"welcome", "page1", "last", "last", "page1", "last", "directory", "confirm"},
       .reaches_directory = true},
      {.what = "demo: Enter on every screen", .sold = false, .keys = {E, E, E, X, E},
       .screens = {"welcome", "page1", "last", "directory", "confirm"}, .reaches_directory = true},
      {.what = "sold: Esc on page 2", .sold = true, .keys = {E, E, X},
       .screens = {"welcome", "page1", "page2"}, .reaches_directory = false},
      {.what = "sold: Exit on page 2", .sold = true, .keys = {E, E, D, D, E},
       .screens = {"welcome", "page1", "page2", "page2", "page2"}, .reaches_directory = false},
      {.what = "sold: Esc on page 3", .sold = true, .keys = {E, E, E, X},
       .screens = {"welcome", "page1", "page2", "page3"}, .reaches_directory = false},
      {.what = "sold: Exit on page 3", .sold = true, .keys = {E, E, E, U, E},
       .screens = {"welcome", "page1", "page2", "page3", "page3"}, .reaches_directory = false},
      {.what = "sold: Back from page 3 to 2 to 1, then on", .sold = true,
       .keys = {E, E, E, D, E, D, E, E, E, E, X, E},
       .screens = {"welcome", "page1", "page2", "page3", "page3", "page2", "page2", "page1", "page2",
        "page3", "directory", "confirm"},
       .reaches_directory = true},
      {.what = "sold: Enter on every screen", .sold = true, .keys = {E, E, E, E, X, E},
       .screens = {"welcome", "page1", "page2", "page3", "directory", "confirm"},
       .reaches_directory = true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.members = one_member();
    plan.sold = c.sold;
    plan.script = [&] {
      for (int k : c.keys) headless_script_key(k);
    };
    Outcome o = run_install(box, plan);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(page_ids(o), c.screens);
    EXPECT_TRUE(o.restored);
    EXPECT_TRUE(o.uninstalled);
    // Nothing is installed on any of these paths.
    EXPECT_FALSE(file_exists(o.home + "/Games"));
    EXPECT_FALSE(file_exists(o.work + "/readme.txt"));
    // Leaving before the directory dialog does not change the directory; leaving from it
    // changes into the field's directory only when that exists (it does not here).
    EXPECT_EQ(o.cwd_at_exit, o.work);
  }
}

TEST(WelcomeAndAgreement, MouseOnThePages) {
  // Left click on Continue, right click (cancel) on page 1.
  Sandbox box;
  RunPlan plan;
  plan.members = one_member();
  Box welcome;
  plan.script = [] {
    // The demo welcome box: 2 text lines, 2 buttons: 46 wide, 7 high at (17, 9); Continue on
    // row 13, Exit on row 14.
    click(40, 13);
    click(10, 5, 2);
  };
  Outcome o = run_install(box, plan);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  std::vector<std::string> ids = page_ids(o);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], "welcome");
  EXPECT_EQ(ids[2], "page1");
  Box b = find_box(o.screens[0]);
  EXPECT_EQ(b.x, 17);
  EXPECT_EQ(b.y, 9);
  EXPECT_EQ(b.w, 46);
  EXPECT_EQ(b.h, 7);

  // A click on Exit ends at once, without the exit question.
  Sandbox box2;
  RunPlan exit_plan;
  exit_plan.members = one_member();
  exit_plan.script = [] { click(40, 14); };
  o = run_install(box2, exit_plan);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(page_ids(o), (std::vector<std::string>{"welcome", "welcome"}));
}

TEST(WelcomeAndAgreement, WelcomeBoxOfEachEdition) {
  struct Case {
    bool sold;
    const char* title;
    std::vector<std::string> texts;
  };
  const std::string forty = "Orvane Version 1.02 Deluxe Collector Set";  // exactly 40
  ASSERT_EQ(forty.size(), 40u);
  const std::vector<Case> cases = {
      {false, nullptr,
       {"This install program will install", "Orvane Version 1.02 Demo on your computer."}},
      {true, nullptr,
       {"Thank-you for purchasing Orvane Version 1.02!", "", "This install program will install",
        "Orvane Version 1.02 on your computer."}},
      // A longer title gives its first 40 characters to both welcome lines.
      {true, "Orvane Version 1.02 Deluxe Collector Set, second printing",
       {"Thank-you for purchasing " + forty + "!", "", "This install program will install",
        forty + " on your computer."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.back());
    Sandbox box;
    RunPlan plan;
    plan.members = one_member();
    plan.sold = c.sold;
    plan.title = c.title;
    plan.script = [] { headless_script_key(KEY_ESCAPE); };
    Outcome o = run_install(box, plan);
    ASSERT_EQ(o.screens.size(), 1u) << o.err;
    Box b = find_box(o.screens[0]);
    EXPECT_EQ(b.texts, c.texts);
    EXPECT_EQ(b.buttons, (std::vector<std::string>{"Continue", "Exit"}));
    EXPECT_EQ(b.focused, 0);
    // Centred.
    EXPECT_EQ(b.x, (80 - b.w) / 2);
    EXPECT_EQ(b.y, (25 - b.h) / 2);
  }
}

// One letter per line: T title, _ empty, N "(continued on next screen)", S first line of a
// clause ("- "), c its continuation (two blanks, then text), P a plain paragraph line.
std::string layout_of(const std::vector<std::string>& lines) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (i == 0 && l.rfind("SOFTWARE AGREEMENT", 0) == 0) s += 'T';
    else if (l.empty()) s += '_';
    else if (l == "(continued on next screen)") s += 'N';
    else if (l.rfind("- ", 0) == 0 && l.size() > 2 && l[2] != ' ') s += 'S';
    else if (l.rfind("  ", 0) == 0 && l.size() > 2 && l[2] != ' ') s += 'c';
    else if (l[0] != ' ' && l.rfind("- ", 0) != 0) s += 'P';
    else s += '?';
  }
  return s;
}

TEST(WelcomeAndAgreement, AgreementPagesLayout) {
  // Both editions through every page: sold W P1 P2 P3 (Esc), demo W P1 Last (Esc).
  std::map<std::string, Box> pages;
  for (bool sold : {true, false}) {
    Sandbox box;
    RunPlan plan;
    plan.members = one_member();
    plan.sold = sold;
    plan.script = [sold] {
      keys({KEY_ENTER, KEY_ENTER});
      if (sold) keys({KEY_ENTER});
      keys({KEY_ESCAPE});
    };
    Outcome o = run_install(box, plan);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    for (const Box& b : boxes_of(o)) pages[(sold ? "sold " : "demo ") + box_kind(b)] = b;
  }
  struct Expect {
    const char* key;
    const char* layout;
    std::vector<std::string> buttons;
  };
  const std::vector<Expect> expected = {
      {"sold page1", "T_P_Sc_Sccc_N", {"Continue", "Exit"}},
      {"demo page1", "T_P_Sc_Sccc_N", {"Continue", "Exit"}},
      {"sold page2", "T_Sccc_Sc_N", {"Continue", "Back", "Exit"}},
      {"sold page3", "T_Sccccc_PPP", {"Accept", "Back", "Exit"}},
      {"demo last", "T_Sccc_PPP", {"Accept", "Back", "Exit"}},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.key);
    ASSERT_TRUE(pages.count(e.key));
    const Box& b = pages[e.key];
    EXPECT_EQ(layout_of(b.texts), e.layout);
    EXPECT_EQ(b.buttons, e.buttons);
    EXPECT_EQ(b.focused, 0);
    size_t longest = 0;
    for (const std::string& l : b.texts) longest = std::max(longest, l.size());
    // Lines of at most 71 characters; the widest makes the page exactly 75 columns wide.
    EXPECT_EQ(longest, 71u);
    EXPECT_EQ(b.w, 75);
    EXPECT_EQ(b.x, 2);
  }
  // The same disclaimer on the sold page 2 and the demo's last page, the same closing
  // paragraph on the sold page 3 and the demo's last page; page 1 is the same in both.
  const auto& p2 = pages["sold page2"].texts;
  const auto& p3 = pages["sold page3"].texts;
  const auto& last = pages["demo last"].texts;
  EXPECT_EQ(std::vector<std::string>(p2.begin() + 2, p2.begin() + 6),
            std::vector<std::string>(last.begin() + 2, last.begin() + 6));
  EXPECT_EQ(std::vector<std::string>(p3.end() - 3, p3.end()),
            std::vector<std::string>(last.end() - 3, last.end()));
  EXPECT_EQ(pages["sold page1"].texts, pages["demo page1"].texts);
  EXPECT_EQ(pages["sold page1"].texts[0], "SOFTWARE AGREEMENT");
  EXPECT_EQ(p2[0], "SOFTWARE AGREEMENT (continued)");
}

TEST(ScreenFrame, BackgroundTitleAndNoticeRows) {
  struct Case {
    const char* title;
    int title_col;
  };
  const std::string t80(80, 'T'), t79(79, 'U');
  const std::vector<Case> cases = {
      {nullptr, 28},  // "Orvane Version 1.02 Demo", 24 characters
      {t80.c_str(), 0},
      {t79.c_str(), 0},
      {"Odd", 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title ? c.title : "demo title");
    Sandbox box;
    RunPlan plan;
    plan.members = one_member();
    plan.title = c.title;
    plan.script = [] { headless_script_key(KEY_ESCAPE); };
    Outcome o = run_install(box, plan);
    ASSERT_EQ(o.screens.size(), 1u) << o.err;
    const ScreenSnapshot& s = o.screens[0];
    std::string title = c.title ? c.title : "Orvane Version 1.02 Demo";
    for (int col = 0; col < 80; ++col) {
      bool in_title = col >= c.title_col && col < c.title_col + static_cast<int>(title.size());
      ASSERT_EQ(s.attr(col, 0), in_title ? 0x70 : 0x77) << col;
      ASSERT_EQ(s.ch(col, 0), in_title ? title[col - c.title_col] : ' ') << col;
    }
    char product_title[64];
    std::string notice = product_demo_edition(product_title).footer_notice;
    int notice_col = (80 - static_cast<int>(notice.size())) / 2;
    EXPECT_EQ(rtrim(s.row_text(24)), std::string(notice_col, ' ') + notice);
    for (int col = 0; col < 80; ++col) {
      bool in_notice = col >= notice_col && col < notice_col + static_cast<int>(notice.size());
      ASSERT_EQ(s.attr(col, 24), in_notice ? 0x70 : 0x77) << col;
    }
    // The shaded background outside the welcome box and its shadow.
    Box b = find_box(s);
    for (int row = 1; row < 24; ++row)
      for (int col = 0; col < 80; ++col) {
        bool in_footprint = row >= b.y && row <= b.y + b.h && col >= b.x - 1 && col <= b.x + b.w + 2;
        if (in_footprint) continue;
        ASSERT_EQ(s.ch(col, row), 0xB1) << col << "," << row;
        ASSERT_EQ(s.attr(col, row), 0x08) << col << "," << row;
      }
  }
}

}  // namespace
