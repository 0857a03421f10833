// The whole install sequence on installer files that carry a product of their own, packed by
// arcv from a description written from scratch: every screen shows that product's texts, the
// agreement pages page back and forth, the Start-menu rule is the product's; a damaged
// description is an invalid installer file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/install_harness.h"
#include "archive/format.h"
#include "support/process.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

// Three pages, so the tests see a first, a middle and a last page, each with its own buttons. Page
// two also covers the text rules: a non-ASCII letter given as UTF-8, quotes inside a line, an
// empty line, and a quoted line whose leading spaces must survive.
const char* const STARFALL =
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
    "line = Page two: \"fair use\" of the \xC3\xA9toiles.\n"
    "line =\n"
    "line = \"  an indented second clause\"\n"
    "[page]\n"
    "line = Page three, the last.\n";

// The sold edition puts a thank-you line and a blank row ahead of the welcome text. Its single
// page is first and last at once, so it offers Accept without Back and has no continuation row.
const char* const ONE_PAGE_SOLD =
    "[product]\n"
    "title = Comet Run\n"
    "edition = sold\n"
    "file = comet.exe\n"
    "directory = C:\\Comet\n"
    "name = Comet\n"
    "command = COMET\n"
    "[page]\n"
    "line = One page is all it takes.\n";

// Reads all 80 columns of a row and trims the result, so callers compare the text without
// depending on where the bar places it.
std::string row_text(const ScreenSnapshot& s, int row) {
  std::string t;
  for (int c = 0; c < 80; ++c) t += static_cast<char>(s.ch(c, row));
  return trim(t);
}

// Packs the members into the sandbox's installer file with the description.
void pack(const std::string& work, const std::string& description, const std::vector<TestMember>& members) {
  std::string src = work + "/src";
  fs::create_directories(src);
  std::ofstream(work + "/desc.ini") << description;
  // The output name is the one the run starts from, and an installer file already lies there when
  // prepare is called, so packing puts this product in its place.
  std::vector<std::string> argv = {build_path("arcv"), "create", "-f", "--product", work + "/desc.ini",
                                   work + "/orvne10d.exe"};
  for (const TestMember& m : members) {
    write_file_bytes(src + "/" + m.name, m.bytes);
    argv.push_back(src + "/" + m.name);
  }
  ProcessResult r = run_process(argv, work);
  // The assertion returns from pack alone, which is why pack returns void; the calling lambda
  // still carries on after a failure.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::remove_all(src);
  fs::remove(work + "/desc.ini");
}

// star.pif holds 17 bytes, far below the 707 that adapting needs, so it is installed unchanged and
// can be compared with these same bytes. The .pif and .txt endings make all three candidates for
// the Start-menu folder, leaving the product's skip rule to decide on notes.txt.
const std::vector<TestMember> MEMBERS = {{"star.pif", bytes_of("not much of a pif")},
                                         {"readme.txt", bytes_of("Read me.\r\n")},
                                         {"notes.txt", bytes_of("Notes.\r\n")}};

TEST(ProductInstall, FromScratchEveryScreenShowsItsOwnTexts) {
  Sandbox box;
  RunPlan plan;
  plan.prepare = [](const std::string& home, const std::string& work) {
    pack(work, STARFALL, MEMBERS);
    // A note an earlier install left in the folder goes: the product keeps it out.
    fs::create_directories(home + "/Windows/StartM~1/Programs/Starfall");
    write_file_bytes(home + "/Windows/StartM~1/Programs/Starfall/notes.txt", bytes_of("old"));
  };
  plan.script = [] {
    keys({KEY_ENTER, KEY_ENTER});           // welcome, page 1
    keys({KEY_DOWN, KEY_ENTER});            // Back on page 2
    keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // page 1, page 2, Accept on page 3
    keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // Ok, Ok, Yes: create the directory
    keys({KEY_ENTER, KEY_ENTER});           // Start menu: Yes; completion
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  ASSERT_FALSE(o.screens.empty());
  EXPECT_EQ(row_text(o.screens[0], 0), "Starfall Deluxe 2.0");
  EXPECT_EQ(row_text(o.screens[0], 24), "Starfall (c) 2026 Northwind Games");

  // One box can appear in several successive snapshots, for example before and after Down moves
  // the focus on page 2. Only neighbours with equal texts and buttons are merged, so page 1 shown
  // again after Back keeps an entry of its own and the indices below follow the key script.
  std::vector<Box> boxes = boxes_of(o);
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<std::string>> buttons;
  for (const Box& b : boxes) {
    if (!texts.empty() && texts.back() == b.texts && buttons.back() == b.buttons) continue;
    texts.push_back(b.texts);
    buttons.push_back(b.buttons);
  }
  using Lines = std::vector<std::string>;
  const Lines page1 = {"SOFTWARE AGREEMENT", "", "Starfall licence, page one.", "", "(continued on next screen)"};
  // The two UTF-8 bytes C3 A9 become the single code page 437 byte 82. The quotes around the
  // indented clause are gone but its two spaces remain, while the quotes within the first line are
  // kept.
  const Lines page2 = {"SOFTWARE AGREEMENT (continued)", "", "Page two: \"fair use\" of the \x82toiles.", "",
                       "  an indented second clause", "", "(continued on next screen)"};
  const Lines page3 = {"SOFTWARE AGREEMENT (continued)", "", "Page three, the last."};
  ASSERT_GE(texts.size(), 9u);
  EXPECT_EQ(texts[0], (Lines{"This install program will install", "Starfall Deluxe 2.0 on your computer."}));
  EXPECT_EQ(texts[1], page1);
  EXPECT_EQ(buttons[1], (Lines{"Continue", "Exit"}));
  EXPECT_EQ(texts[2], page2);
  EXPECT_EQ(buttons[2], (Lines{"Continue", "Back", "Exit"}));
  EXPECT_EQ(texts[3], page1);  // Back
  EXPECT_EQ(texts[4], page2);
  EXPECT_EQ(texts[5], page3);
  EXPECT_EQ(buttons[5], (Lines{"Accept", "Back", "Exit"}));
  EXPECT_EQ(texts[6], (Lines{"Install directory:"}));
  // The merged lists hold no input text, so the default directory is looked for in the full list
  // of boxes.
  bool field_shown = false;
  for (const Box& b : boxes) field_shown = field_shown || (b.has_input && b.input == "C:\\Apps\\Starfall");
  EXPECT_TRUE(field_shown);
  EXPECT_EQ(texts.back(), (Lines{"Installation complete.", "",
                                 "To run Starfall Deluxe 2.0, simply type STARFALL at the command prompt,",
                                 "or select it from the Windows start menu under Programs\\Starfall."}));

  // The skip rule concerns the Start menu only: notes.txt must still be in the install directory.
  for (const TestMember& m : MEMBERS)
    EXPECT_EQ(read_file_bytes(o.home + "/Apps/Starfall/" + m.name), m.bytes) << m.name;
  // A set, because directory iteration has no fixed order. Comparing it whole also proves that the
  // old notes.txt is gone.
  std::set<std::string> copied;
  for (auto& e : fs::directory_iterator(o.home + "/Windows/StartM~1/Programs/Starfall"))
    copied.insert(e.path().filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"star.pif", "readme.txt"}));
}

TEST(ProductInstall, SoldEditionOfOnePageThanksAndAcceptsOnIt) {
  Sandbox box;
  RunPlan plan;
  // Without a programs folder no Start-menu question comes up, so the script goes from creating
  // the directory straight to completion.
  plan.programs_folder = false;
  plan.prepare = [](const std::string&, const std::string& work) { pack(work, ONE_PAGE_SOLD, MEMBERS); };
  plan.script = [] {
    keys({KEY_ENTER, KEY_ENTER});           // welcome, Accept on the one page
    keys({KEY_ENTER, KEY_ENTER, KEY_ENTER});  // Ok, Ok, Yes
    keys({KEY_ENTER});                      // completion
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::vector<Box> boxes = boxes_of(o);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].texts, (std::vector<std::string>{"Thank-you for purchasing Comet Run!", "",
                                                      "This install program will install",
                                                      "Comet Run on your computer."}));
  // Snapshots are not merged here, so repeats of the welcome box are stepped over to reach the
  // agreement page.
  size_t page = 1;
  while (page < boxes.size() && boxes[page].texts == boxes[0].texts) ++page;
  ASSERT_LT(page, boxes.size());
  EXPECT_EQ(boxes[page].texts, (std::vector<std::string>{"SOFTWARE AGREEMENT", "", "One page is all it takes."}));
  EXPECT_EQ(boxes[page].buttons, (std::vector<std::string>{"Accept", "Exit"}));
  EXPECT_EQ(read_file_bytes(o.home + "/Comet/readme.txt"), MEMBERS[1].bytes);
}

TEST(ProductInstall, FullestPagesKeepTheirBoxesAndShadowsBetweenTheBars) {
  // 13 lines on the first of three pages, 12 on the middle one and 14 on the last: the most a
  // description may give.
  std::string d = "[product]\ntitle = Full Pages\nfile = full.exe\ndirectory = C:\\Full\nname = Full\n"
                  "command = FULL\nnotice = the notice row\n[page]\n";
  for (int i = 0; i < 13; ++i) d += "line = first page, line " + std::to_string(i + 1) + "\n";
  d += "[page]\n";
  for (int i = 0; i < 12; ++i) d += "line = middle page, line " + std::to_string(i + 1) + "\n";
  d += "[page]\n";
  // One line of 71 characters sets the width of the box, which puts the column checks below to the
  // test.
  for (int i = 0; i < 14; ++i) d += "line = " + std::string(i == 0 ? 71 : 10, 'x') + "\n";
  Sandbox box;
  RunPlan plan;
  plan.prepare = [&](const std::string&, const std::string& work) { pack(work, d, MEMBERS); };
  // Escape on the third page ends the run with exit code 0 before anything is installed.
  plan.script = [] { keys({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ESCAPE}); };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  int pages = 0;
  for (const ScreenSnapshot& s : o.screens) {
    Box b = find_box(s);
    if (b.texts.empty() || b.texts[0].rfind("SOFTWARE AGREEMENT", 0) != 0) continue;
    ++pages;
    // Each page fills the same 19 rows. The first has heading, blank, 13 lines, blank,
    // continuation row and 2 buttons; the middle has 12 lines and 3 buttons; the last has 14
    // lines, no continuation rows and 3 buttons, so 2 + 14 + 3.
    EXPECT_EQ(b.texts.size() + b.buttons.size(), 19u);
    EXPECT_GE(b.y, 1);                // below the title row
    EXPECT_LE(b.y + b.h, 23);         // its shadow row above the notice row
    EXPECT_GE(b.x, 1);
    EXPECT_LE(b.x + b.w + 2, 80);     // its shadow columns on the screen
    EXPECT_EQ(row_text(s, 0), "Full Pages");
    EXPECT_EQ(row_text(s, 24), "the notice row");
  }
  // Guards against a loop that skipped every snapshot; repeated snapshots may push the count above
  // three.
  EXPECT_GE(pages, 3);
}

TEST(ProductInstall, DamagedDescriptionIsAnInvalidInstallerFile) {
  Sandbox box;
  RunPlan plan;
  plan.prepare = [](const std::string&, const std::string& work) {
    pack(work, STARFALL, MEMBERS);
    std::vector<uint8_t> f = read_file_bytes(work + "/orvne10d.exe");
    int64_t start = mz_archive_start(f.data());
    // The locator lies directly before the archive, and its offset field counts from the start of
    // the file, so the value indexes f as it is.
    uint32_t at = le32_get(f.data() + start - DESCRIPTION_LOCATOR_BYTES + DESCRIPTION_OFFSET_FIELD);
    f[at] = 7;  // a version no installer knows
    write_file_bytes(work + "/orvne10d.exe", f);
  };
  plan.script = [] { keys({KEY_ENTER}); };
  Outcome o = run_install(box, plan);
  EXPECT_EQ(o.exit_code, 1);
  // Only the start of the message is compared, since more output may follow it.
  EXPECT_EQ(o.err.rfind("Error: Invalid installation archive file 'orvne10d.exe'\n", 0), 0u) << o.err;
  // The description is checked before anything is drawn, so a refused file leaves no snapshot.
  EXPECT_TRUE(o.screens.empty());
}

}  // namespace
