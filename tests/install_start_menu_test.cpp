// The Start-menu step and the completion box inside whole headless runs.
#include <gtest/gtest.h>

#include <set>

#include "support/install_harness.h"
#include "platform/files.h"
#include "support/faults.h"

namespace {

using namespace harness;

// Runs scripted installs from start to exit and checks what the Start-menu step and the completion
// box leave behind. demo_members supplies the archive contents and expected_copy derives from the
// same bytes what a Start-menu copy must hold, so the two cannot drift apart. Each case builds its
// own sandbox and prepares the product's folder there if needed. It then queues the user's keys in
// the order the boxes appear, and compares the recorded boxes, the files, the exit code and the
// final directory. The remaining tests make a counted file operation fail during the copy, or
// measure how the completion text fits the screen.
const std::string DIR = "C:\\Games\\Orvane";

// Nine members, and FailuresDuringTheCopy counts on that number: adding or removing one shifts its
// failing calls. The names cover both sides of the choice of what is copied: five go to the Start
// menu, while the program, the icon, data.pak and the upper-case NOTES.TXT do not.
std::vector<ProductFile> demo_members() {
  return {
      {"orvane.exe", random_bytes(200, 1), false},
      {"orvane.pif", pif_bytes(1), true},
      {"orvane.ico", random_bytes(766, 2), false},
      {"setup.pif", pif_bytes(2), false},
      {"readme.txt", text_bytes("Read me", 100), true},
      {"order.txt", text_bytes("Order form", 10), false},
      {"contest.txt", text_bytes("Contest", 40), true},
      {"NOTES.TXT", bytes_of("upper case\r\n"), false},
      {"data.pak", random_bytes(5000, 3), false},
  };
}

// What a file copied for member name must hold.
std::vector<uint8_t> expected_copy(const std::vector<ProductFile>& m, const std::string& name) {
  // The two .pif files are rewritten for the install directory and the others are copied byte for
  // byte. Names are compared case-sensitively.
  for (const ProductFile& x : m) {
    if (x.name != name) continue;
    if (name == "orvane.pif") return adapted(x.plain, DIR + "\\orvane.exe", DIR, DIR + "\\orvane.ico");
    // setup.pif gets paths to setup.exe and setup.ico although demo_members has neither, so the
    // expected paths come from the name and not from the member list.
    if (name == "setup.pif") return adapted(x.plain, DIR + "\\setup.exe", DIR, DIR + "\\setup.ico");
    return x.plain;
  }
  // A name that is no member stops the test program, so a caller has to leave out files the
  // install did not supply, such as old.lnk.
  std::abort();
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The first completion line ends in a full stop when it stands alone and in a comma when LINE_MENU
// follows, so the punctuation alone tells whether the Start-menu step succeeded.
const std::string LINE_DOT = "To run Orvane Version 1.02 Demo, simply type ORVANE at the command prompt.";
const std::string LINE_COMMA = "To run Orvane Version 1.02 Demo, simply type ORVANE at the command prompt,";
const std::string LINE_MENU = "or select it from the Windows start menu under Programs\\Orvane.";
const std::string SOLD_DOT = "To run Orvane Version 1.02, simply type ORVANE at the command prompt.";
const std::string SOLD_COMMA = "To run Orvane Version 1.02, simply type ORVANE at the command prompt,";

// NOT_ASKED sends no key for the question and also requires that its box never appeared.
enum Answer { NOT_ASKED, YES, NO };

struct MenuCase {
  const char* what;
  bool sold;
  std::vector<ProductFile> members;
  bool programs_folder;
  // Left empty by the cases that need no earlier state; the runner tests it before calling.
  std::function<void(const std::string& folder)> prepare = {};  // the product's folder path
  Answer answer;
  // When given, it has three entries, heading, blank line and message; the runner takes entry 2 as
  // the text expected on the error stream.
  std::vector<std::string> error;           // texts of an "Error" box shown, if any
  std::vector<std::string> completion;      // completion box texts; empty: none (error exit)
  std::set<std::string> folder_files;       // the product's Start-menu folder afterwards
  // True for whatever stands at the path, so the cases with a plain file or a link there expect
  // true as well.
  bool folder_exists;
  bool cwd_in_folder;                       // the error exit leaves the process there
};

TEST(StartMenu, EveryCase) {
  std::vector<ProductFile> demo = demo_members();
  std::vector<ProductFile> no_pif;
  for (const ProductFile& x : demo)
    if (x.name.find(".pif") == std::string::npos) no_pif.push_back(x);
  // The loop above drops only lower-case .pif names. Putting an upper-case one back shows that it
  // does not bring up the question.
  no_pif.push_back({"SETUP.PIF", pif_bytes(9), false});
  const std::set<std::string> demo_copies = {"orvane.pif", "setup.pif", "readme.txt", "order.txt",
                                             "contest.txt"};
  const std::vector<std::string> done = {"Installation complete.", "", LINE_DOT};
  const std::vector<std::string> done_menu = {"Installation complete.", "", LINE_COMMA, LINE_MENU};

  const std::vector<MenuCase> cases = {
      {.what = "no .pif member: never asked", .sold = false, .members = no_pif,
       .programs_folder = true, .answer = NOT_ASKED, .error = {}, .completion = done,
       .folder_files = {}, .folder_exists = false, .cwd_in_folder = false},
      {.what = "no Programs folder: never asked", .sold = false, .members = demo,
       .programs_folder = false, .answer = NOT_ASKED, .error = {}, .completion = done,
       .folder_files = {}, .folder_exists = false, .cwd_in_folder = false},
      {.what = "No", .sold = false, .members = demo, .programs_folder = true, .answer = NO,
       .error = {}, .completion = done, .folder_files = {}, .folder_exists = false,
       .cwd_in_folder = false},
      {.what = "Yes into a new folder", .sold = false, .members = demo, .programs_folder = true,
       .answer = YES, .error = {}, .completion = done_menu, .folder_files = demo_copies,
       .folder_exists = true, .cwd_in_folder = false},
      {.what = "Yes into an existing folder: files overwritten, others kept", .sold = false,
       .members = demo, .programs_folder = true,
       .prepare = [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         // The old file is 50000 bytes of other data, so a remnant of it after the copy would fail
         // the byte comparison.
         write_file_bytes(folder + "/readme.txt", random_bytes(50000, 4));
         write_file_bytes(folder + "/old.lnk", bytes_of("old"));
       },
       .answer = YES, .error = {}, .completion = done_menu,
       .folder_files = {"orvane.pif", "setup.pif", "readme.txt", "order.txt", "contest.txt", "old.lnk"},
       .folder_exists = true, .cwd_in_folder = false},
      {.what = "sold edition: order.txt deleted and not copied", .sold = true, .members = demo,
       .programs_folder = true,
       .prepare = [](const std::string& folder) {
         // The stale order.txt has to be gone afterwards: the expected set for this case lacks it,
         // although order.txt is a member of the archive.
         std::filesystem::create_directories(folder);
         write_file_bytes(folder + "/order.txt", bytes_of("stale order form"));
       },
       .answer = YES, .error = {},
       .completion = {"Installation complete.", "", SOLD_COMMA, LINE_MENU},
       .folder_files = {"orvane.pif", "setup.pif", "readme.txt", "contest.txt"},
       .folder_exists = true, .cwd_in_folder = false},
      {.what = "sold edition, declined", .sold = true, .members = demo, .programs_folder = true,
       .answer = NO, .error = {}, .completion = {"Installation complete.", "", SOLD_DOT},
       .folder_files = {}, .folder_exists = false, .cwd_in_folder = false},
      {.what = "the folder cannot be made: Unable to add", .sold = false, .members = demo,
       .programs_folder = true,
       .prepare = [](const std::string& folder) { write_file_bytes(folder, bytes_of("a file, not a folder")); },
       .answer = YES, .error = {"Error", "", "Unable to add to Windows start menu"},
       .completion = done, .folder_files = {}, .folder_exists = true, .cwd_in_folder = false},
      // The folder is entered only as a real directory: a link there receives nothing, and
      // the folder it points to stays empty.
      {.what = "the folder is a link to a folder elsewhere: Unable to add", .sold = false,
       .members = demo, .programs_folder = true,
       .prepare = [](const std::string& folder) {
         std::filesystem::create_directories(std::filesystem::path(folder).parent_path().parent_path() / "elsewhere");
         // A relative link is resolved from the directory that holds it, here Programs, so it
         // leads to the elsewhere folder made beside Programs on the line before.
         std::filesystem::create_directory_symlink("../elsewhere", folder);
       },
       .answer = YES, .error = {"Error", "", "Unable to add to Windows start menu"},
       .completion = done, .folder_files = {}, .folder_exists = true, .cwd_in_folder = false},
      {.what = "a copy that cannot be created: error exit", .sold = false, .members = demo,
       .programs_folder = true,
       .prepare = [](const std::string& folder) { std::filesystem::create_directories(folder + "/readme.txt"); },
       .answer = YES, .error = {"Error", "", "Could not create file 'readme.txt'"},
       .completion = {}, .folder_files = {"orvane.pif", "setup.pif", "readme.txt"},
       .folder_exists = true, .cwd_in_folder = true},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.sold = c.sold;
    plan.members = archive_of(c.members);
    plan.programs_folder = c.programs_folder;
    // The same path is passed to the case's prepare function and inspected after the run, so both
    // sides look at one folder.
    std::string folder = box.home + "/Windows/StartM~1/Programs/Orvane";
    plan.prepare = [&](const std::string&, const std::string&) {
      if (c.prepare) c.prepare(folder);
    };
    // An error with no completion box after it ends the installation.
    const bool error_exit = !c.error.empty() && c.completion.empty();
    // Keys must be queued in the order the boxes wait for them: the answer, the error box, the
    // completion box, then the console prompt. Yes has the focus at first, so Enter alone accepts
    // and Down then Enter declines. A failure to make the folder uses both box keys, because the
    // install goes on to its completion box.
    plan.script = [&] {
      script_to_extraction(c.sold);
      if (c.answer == YES) keys({KEY_ENTER});
      if (c.answer == NO) keys({KEY_DOWN, KEY_ENTER});
      if (!c.error.empty()) keys({KEY_ENTER});
      if (!c.completion.empty()) keys({KEY_ENTER});
      if (error_exit) keys({'x'});  // the key prompt on the console
    };
    Outcome o = run_install(box, plan);
    EXPECT_EQ(o.exit_code, error_exit ? 1 : 0) << o.err;
    // A refused folder is reported in a box only: the exit code stays 0 and the error stream
    // empty. A failed copy gives exit code 1 and repeats the message on the console.
    EXPECT_EQ(o.err, error_exit ? c.error[2] + "\nPress any key to exit...\n" : "");
    std::vector<Box> boxes = boxes_of(o);
    bool asked = false;
    std::vector<std::string> error, completion;
    for (const Box& b : boxes) {
      // A box without text has no first line to compare below.
      if (b.texts.empty()) continue;
      if (b.texts[0] == "Add to Windows start menu?") {
        asked = true;
        EXPECT_EQ(b.texts.size(), 1u);
        EXPECT_EQ(b.buttons, (std::vector<std::string>{"Yes", "No"}));
      }
      if (b.texts[0] == "Error") error = b.texts;
      if (b.texts[0] == "Installation complete.") completion = b.texts;
    }
    EXPECT_EQ(asked, c.answer != NOT_ASKED);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(completion, c.completion);
    EXPECT_EQ(file_exists(folder), c.folder_exists);
    // is_directory follows links, so in the link case the listing shows the folder pointed to and
    // must be empty. Where a plain file blocks the path, the listing is skipped.
    if (c.folder_exists && std::filesystem::is_directory(folder)) {
      EXPECT_EQ(files_in(folder), c.folder_files);
      for (const std::string& n : c.folder_files) {
        // old.lnk has no expected bytes, and in the failed-copy case readme.txt is a directory
        // that cannot be read as a file.
        if (n == "old.lnk" || !std::filesystem::is_regular_file(folder + "/" + n)) continue;
        // A file named in the error message has no defined contents. The size test protects the
        // index.
        if (c.error.size() == 3 && c.error[2].find(n) != std::string::npos) continue;
        EXPECT_EQ(read_file_bytes(folder + "/" + n), expected_copy(c.members, n)) << n;
      }
    }
    // The install directory holds every member, order.txt included in both editions.
    for (const ProductFile& x : c.members)
      EXPECT_TRUE(file_exists(o.home + "/Games/Orvane/" + x.name)) << x.name;
    std::string install = std::filesystem::canonical(o.home + "/Games/Orvane").string();
    if (c.cwd_in_folder) {
      EXPECT_EQ(o.cwd_at_exit, std::filesystem::canonical(folder).string());
    } else {
      // The normal exit moves back to the install directory, also from the Start-menu folder.
      EXPECT_EQ(o.cwd_at_exit, install);
    }
  }
}

TEST(StartMenu, FailuresDuringTheCopy) {
  // Nine members extracted with one write and close each (after the installer file's own
  // close), then one sync; the tenth write is the first copy. The copies are synced once, after
  // the last, before the completion box.
  struct Case {
    const char* what;
    FaultOp op;
    // Counted from 1, starting just before the run. Write 12 is 9 extracted members plus the third
    // copy, readme.txt. Close 12 is the installer file, 9 members and the second copy, setup.pif.
    // Sync 2 follows the one after extraction, and its failure is reported under the last copy,
    // contest.txt.
    int failing_call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {.what = "the first copy's write", .op = FAULT_WRITE, .failing_call = 10,
       .message = "Could not write file 'orvane.pif'"},
      {.what = "the third copy's write", .op = FAULT_WRITE, .failing_call = 12,
       .message = "Could not write file 'readme.txt'"},
      {.what = "the sync after the copies", .op = FAULT_SYNC, .failing_call = 2,
       .message = "Could not write file 'contest.txt'"},
      {.what = "the second copy's close", .op = FAULT_CLOSE, .failing_call = 1 + 9 + 2,
       .message = "Could not write file 'setup.pif'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.members = archive_of(demo_members());
    plan.before_run = [&] { fault_inject(c.op, c.failing_call); };
    plan.script = [] {
      script_to_extraction();
      keys({KEY_ENTER, KEY_ENTER});  // Yes to the Start menu, the "Error" box
      keys({'x'});  // the key prompt on the console
    };
    Outcome o = run_install(box, plan);
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(o.err, c.message + "\nPress any key to exit...\n");
    ASSERT_FALSE(o.screens.empty());
    Box last = find_box(o.screens.back());
    // The error box is the last screen recorded, so no completion box followed it.
    EXPECT_EQ(last.texts, (std::vector<std::string>{"Error", "", c.message}));
    std::string folder = box.home + "/Windows/StartM~1/Programs/Orvane";
    // These failures come after the product's folder was entered, so the process ends there, even
    // when only the final sync fails.
    EXPECT_EQ(o.cwd_at_exit, std::filesystem::canonical(folder).string());
  }
}

TEST(Completion, LongLinesStayOnTheScreen) {
  // A 40-character title and a 12-character command make a 96-character first line; a
  // 30-character name an 87-character second line. Longer texts are cut first.
  const std::string title40 = "Orvane Version 1.02 Deluxe Collector Set";
  // Title, command and name each run past their limit by a few characters, so the expected text
  // holds only if each is cut. The first line then has 7 + 40 + 14 + 12 + 23 = 96 characters, the
  // second 56 + 30 + 1 = 87.
  const std::string title = title40 + " with extras";
  const std::string command12 = "ORVANEDELUXE";
  const std::string command = command12 + "X";
  const std::string name30 = "Orvane Deluxe Collectors Issue";
  const std::string name = name30 + " II";
  ASSERT_EQ(title40.size(), 40u);
  ASSERT_EQ(name30.size(), 30u);
  Sandbox box;
  RunPlan plan;
  plan.members = archive_of(demo_members());
  plan.title = title.c_str();
  plan.command = command.c_str();
  plan.name = name.c_str();
  plan.script = [] {
    script_to_extraction();
    keys({KEY_ENTER, KEY_ENTER});  // Yes to the Start menu, the completion box
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  Box b = find_box(o.screens.back());
  ASSERT_GE(b.texts.size(), 4u);
  EXPECT_EQ(b.texts[0], "Installation complete.");
  // The frame stays within the 80 columns and every line within the frame.
  EXPECT_GE(b.x, 1);
  // With x at least 1 and x + w at most 79, the frame leaves columns 0 and 79 free.
  EXPECT_LE(b.x + b.w, 79);
  std::string joined;
  // Starts after the heading and the blank line. Joining the pieces with one blank must give back
  // the full sentence, so wrapping may neither lose a word nor split one.
  for (size_t i = 2; i < b.texts.size(); ++i) {
    EXPECT_LE(b.texts[i].size(), 74u) << b.texts[i];
    EXPECT_FALSE(b.texts[i].empty());
    joined += (joined.empty() ? "" : " ") + b.texts[i];
  }
  EXPECT_EQ(joined, "To run " + title40 + ", simply type " + command12 +
                        " at the command prompt, or select it from the Windows start menu under "
                        "Programs\\" + name30 + ".");
  // The folder itself carries the whole name.
  EXPECT_TRUE(std::filesystem::is_directory(box.home + "/Windows/StartM~1/Programs/" + name));
}

TEST(Completion, BoxesOfTheBuildsConfiguration) {
  // 74 characters make the widest box the frame allows: 78 columns at column 1.
  Sandbox box;
  RunPlan plan;
  plan.members = archive_of(demo_members());
  plan.script = [] {
    script_to_extraction();
    keys({KEY_ENTER});   // Yes to the Start menu
    keys({KEY_ESCAPE});  // Esc dismisses the completion box like Enter
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  Box b = find_box(o.screens.back());
  EXPECT_EQ(b.texts, (std::vector<std::string>{"Installation complete.", "", LINE_COMMA, LINE_MENU}));
  EXPECT_EQ(LINE_COMMA.size(), 74u);
  EXPECT_EQ(LINE_MENU.size(), 63u);
  // 74 characters and 4 columns of frame and margin make 78, and centring gives (80 - 78) / 2 = 1.
  EXPECT_EQ(b.w, 78);
  EXPECT_EQ(b.x, 1);
  EXPECT_TRUE(b.buttons.empty());
}

}  // namespace
