// The console binding's rules without a console: key records into set-1 bytes (and through the
// keyboard driver into keys), mouse records into the polled state, the grid's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/keyboard.h"
#include "platform/hosted/too_small.h"
#include "platform/win32/keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The three middle arguments are all uint16_t, so swapping two of them compiles silently; the
// order is virtual key, scan code, character. A zero scan or ch makes a record that lacks that
// part, which several cases rely on. The defaults give one press with no modifier and no enhanced
// flag.
ConKeyEvent key(bool down, uint16_t vk, uint16_t scan, uint16_t ch, uint32_t state = 0, uint16_t repeat = 1) {
  ConKeyEvent e;
  e.down = down;
  e.vk = vk;
  e.scan = scan;
  e.ch = ch;
  e.state = state;
  e.repeat = repeat;
  return e;
}

// Takes the model by reference, so a Shift learned from one record is still held for the next.
// Each call starts with an empty vector and returns that record's bytes alone. EXPECT does not
// stop the test, so a wrong result code is reported and the bytes are still compared.
Bytes translate(ConKeys& k, const ConKeyEvent& e) {
  Bytes out;
  EXPECT_EQ(con_key_translate(k, e, out), CON_KEY_FEED);
  return out;
}

struct RecordCase {
  const char* what;
  ConKeyEvent event;
  Bytes bytes;
};

// A release is the press code with bit 7 set: 0x1E becomes 0x9E, and after a prefix E0 48 becomes
// E0 C8. The enhanced flag decides between the arrow and keypad 8, which share scan 0x48. It does
// not always mean E0: Num Lock is enhanced and sends a bare 0x45, while the plain 0x45 record is
// Pause. With no scan code the virtual key supplies the bytes, prefix included, and failing that
// the character does.
TEST(ConsoleKeys, RecordsBecomeTheControllersBytes) {
  const RecordCase cases[] = {
      {"letter press", key(true, 'A', 0x1E, 'a'), {0x1E}},
      {"letter release", key(false, 'A', 0x1E, 'a'), {0x9E}},
      {"auto-repeat folded into one record", key(true, 'A', 0x1E, 'a', 0, 3), {0x1E, 0x1E, 0x1E}},
      {"enhanced Up", key(true, 0x26, 0x48, 0, CON_ENHANCED), {0xE0, 0x48}},
      {"enhanced Up release", key(false, 0x26, 0x48, 0, CON_ENHANCED), {0xE0, 0xC8}},
      {"keypad 8 (not enhanced)", key(true, 0x68, 0x48, '8'), {0x48}},
      {"keypad Enter", key(true, 0x0D, 0x1C, '\r', CON_ENHANCED), {0xE0, 0x1C}},
      {"Right Ctrl", key(true, 0x11, 0x1D, 0, CON_ENHANCED | CON_RIGHT_CTRL), {0xE0, 0x1D}},
      {"Escape", key(true, 0x1B, 0x01, 0x1B), {0x01}},
      {"Home without a scan code", key(true, 0x24, 0, 0), {0xE0, 0x47}},
      {"End release without a scan code", key(false, 0x23, 0, 0), {0xE0, 0xCF}},
      {"F12 without a scan code", key(true, 0x7B, 0, 0), {0x58}},
      {"character only", key(true, 0, 0, 'q'), {0x10}},
      {"shifted character only gets a Shift around it", key(true, 0, 0, '?'), {0x2A, 0x35, 0xAA}},
      {"a character the US keyboard cannot type", key(true, 0, 0, 0x00E9), {}},
      {"Pause sends its whole sequence", key(true, 0x13, 0x45, 0), {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {"Pause release sends nothing", key(false, 0x13, 0x45, 0), {}},
      {"Num Lock", key(true, 0x90, 0x45, 0, CON_ENHANCED), {0x45}},
  };
  for (const RecordCase& c : cases) {
    // A fresh model per case keeps a held Shift out of the next one. The '?' case depends on this:
    // its 0x2A and 0xAA appear because the model holds no Shift.
    ConKeys k;
    EXPECT_EQ(translate(k, c.event), c.bytes) << c.what;
  }
}

// One model runs through the whole test, so the order of the steps matters: each expectation
// depends on the Shift state left by the records before it.
TEST(ConsoleKeys, ShiftFollowsTheShiftRecordsAndRepairsMissingOnes) {
  ConKeys k;
  EXPECT_EQ(translate(k, key(true, 0x10, 0x2A, 0, CON_SHIFT)), Bytes({0x2A}));
  EXPECT_TRUE(k.left_shift);
  // Shift reported and held: no extra Shift bytes.
  EXPECT_EQ(translate(k, key(true, 'A', 0x1E, 'A', CON_SHIFT)), Bytes({0x1E}));
  EXPECT_EQ(translate(k, key(false, 0x10, 0x2A, 0, 0)), Bytes({0xAA}));
  EXPECT_FALSE(k.left_shift);
  // The record says Shift, the model was never told: a Shift press and release around the key.
  EXPECT_EQ(translate(k, key(true, 'A', 0x1E, 'A', CON_SHIFT)), Bytes({0x2A, 0x1E, 0xAA}));
  // The model holds Right Shift, the record says no Shift (its release was lost): released first.
  EXPECT_EQ(translate(k, key(true, 0x10, 0x36, 0, CON_SHIFT)), Bytes({0x36}));
  // 0xB6 is Right Shift's 0x36 with bit 7 set, and it has to come before 0x1E or the letter would
  // be typed shifted. Unlike the Shift wrapped around a key above, this repair lasts: the model
  // drops right_shift.
  EXPECT_EQ(translate(k, key(true, 'A', 0x1E, 'a', 0)), Bytes({0xB6, 0x1E}));
  EXPECT_FALSE(k.right_shift);
  // Print Screen's prefixed Shift code is not a Shift key.
  EXPECT_EQ(translate(k, key(true, 0x2C, 0x2A, 0, CON_ENHANCED)), Bytes({0xE0, 0x2A}));
  EXPECT_FALSE(k.left_shift);
}

TEST(ConsoleKeys, CtrlCAndCtrlBreakInterrupt) {
  ConKeys k;
  // Shared by all the calls below, and con_key_translate appends to it. The check for emptiness
  // therefore has to stand between the interrupts, which add nothing, and the keys.
  Bytes out;
  EXPECT_EQ(con_key_translate(k, key(true, 'C', 0x2E, 0x03, CON_LEFT_CTRL), out), CON_KEY_INTERRUPT);
  EXPECT_EQ(con_key_translate(k, key(true, 'C', 0x2E, 0x03, CON_RIGHT_CTRL), out), CON_KEY_INTERRUPT);
  // Ctrl+Break arrives with its own virtual key, 0x03, rather than as the letter C.
  EXPECT_EQ(con_key_translate(k, key(true, 0x03, 0x46, 0, CON_ENHANCED | CON_LEFT_CTRL), out), CON_KEY_INTERRUPT);
  EXPECT_TRUE(out.empty());
  // The release of C, plain C, and AltGr+C (Ctrl and Alt together) are keys.
  EXPECT_EQ(con_key_translate(k, key(false, 'C', 0x2E, 0x03, CON_LEFT_CTRL), out), CON_KEY_FEED);
  EXPECT_EQ(con_key_translate(k, key(true, 'C', 0x2E, 'c'), out), CON_KEY_FEED);
  EXPECT_EQ(con_key_translate(k, key(true, 'C', 0x2E, 0, CON_LEFT_CTRL | CON_RIGHT_ALT), out), CON_KEY_FEED);
  // One byte from each of the three calls, in order: the release 0x2E + 0x80 = 0xAE, then two
  // presses.
  EXPECT_EQ(out, Bytes({0xAE, 0x2E, 0x2E}));
}

// The bytes reach the driver's keys as a PC keyboard's would.
TEST(ConsoleKeys, TheDriverSeesWhatAPcKeyboardSends) {
  struct Typed {
    std::vector<ConKeyEvent> records;
    std::vector<int32_t> keys;
  };
  // Keys without a character are expected as the scan code in the high byte over a zero low byte:
  // Home's 0x47 gives 0x4700, F1's 0x3B gives 0x3B00. The last row has characters only, so 'W' and
  // '!' come out right only if the added Shift bytes reach the driver too.
  const Typed cases[] = {
      {{key(true, 0x10, 0x2A, 0, CON_SHIFT), key(true, 'A', 0x1E, 'A', CON_SHIFT), key(false, 'A', 0x1E, 'A', CON_SHIFT),
        key(false, 0x10, 0x2A, 0), key(true, 'A', 0x1E, 'a')},
       {'A', 'a'}},
      {{key(true, 0x26, 0x48, 0, CON_ENHANCED), key(true, 0x28, 0x50, 0, CON_ENHANCED)}, {KEY_UP, KEY_DOWN}},
      {{key(true, 0x0D, 0x1C, '\r', CON_ENHANCED), key(true, 0x1B, 0x01, 0x1B), key(true, 0x09, 0x0F, '\t')},
       {KEY_ENTER, KEY_ESCAPE, KEY_TAB}},
      {{key(true, 0x24, 0, 0), key(true, 0x70, 0x3B, 0)}, {0x4700, 0x3B00}},
      {{key(true, 0, 0, 'W'), key(true, 0, 0, '!')}, {'W', '!'}},
  };
  for (const Typed& c : cases) {
    // The driver's state lives outside the test, and most rows press keys they never release.
    // Without the reset, one row's leftovers could reach the next.
    kbd_reset();
    ConKeys k;
    for (const ConKeyEvent& e : c.records)
      for (uint8_t b : translate(k, e)) kbd_feed_scan_code(b);
    // Reading starts once every record has been fed, and a zero from kbd_get ends the loop, so no
    // expected key may be 0.
    std::vector<int32_t> got;
    while (int32_t v = kbd_get()) got.push_back(v);
    EXPECT_EQ(got, c.keys);
  }
}

TEST(ConsoleMouse, RecordsBecomeCellsInMouseUnits) {
  struct Case {
    uint32_t buttons;
    int x, y, ox, oy;
    ConMouse want;
  };
  // The origin is subtracted first, the cell is then held within 0..79 by 0..24, and the result is
  // multiplied by 8. Cell 50,12 with origin 10,5 gives 40 * 8 = 320 and 7 * 8 = 56; the far corner
  // gives 79 * 8 = 632 and 24 * 8 = 192.
  const Case cases[] = {
      {.buttons = 0x1, .x = 0, .y = 0, .ox = 0, .oy = 0, .want = {1, 0, 0}},
      {.buttons = 0x2, .x = 79, .y = 24, .ox = 0, .oy = 0, .want = {2, 632, 192}},
      {.buttons = 0x4, .x = 10, .y = 5, .ox = 0, .oy = 0, .want = {4, 80, 40}},
      {.buttons = 0x1, .x = 50, .y = 12, .ox = 10, .oy = 5, .want = {1, 320, 56}},       // grid centred in a 100 x 35 window
      {.buttons = 0x0, .x = 5, .y = 2, .ox = 10, .oy = 5, .want = {0, 0, 0}},            // left of and above the grid: its corner
      {.buttons = 0x3, .x = 200, .y = 100, .ox = 10, .oy = 5, .want = {3, 632, 192}},    // beyond it: the opposite corner
      {.buttons = 0x00780001, .x = 1, .y = 1, .ox = 0, .oy = 0, .want = {1, 8, 8}},      // a wheel turn's delta is not a button
  };
  for (const Case& c : cases) {
    ConMouse m = con_mouse_state(c.buttons, c.x, c.y, c.ox, c.oy);
    EXPECT_EQ(m.buttons, c.want.buttons) << c.x << "," << c.y;
    EXPECT_EQ(m.x, c.want.x) << c.x << "," << c.y;
    EXPECT_EQ(m.y, c.want.y) << c.x << "," << c.y;
  }
}

// Half of the spare cells, rounded down: (120 - 80) / 2 = 20, and 5 / 2 = 2. A window smaller than
// the grid gives 0, not a negative origin.
TEST(ConsoleGrid, CentredOrAtTheTopLeft) {
  EXPECT_EQ(con_grid_origin(80, 80), 0);
  EXPECT_EQ(con_grid_origin(120, 80), 20);
  EXPECT_EQ(con_grid_origin(81, 80), 0);
  EXPECT_EQ(con_grid_origin(30, 25), 2);
  EXPECT_EQ(con_grid_origin(60, 80), 0);
}

TEST(ConsoleGrid, TheRequestNamesBothSizesAndFitsTheWindow) {
  struct Case {
    int cols, rows;
    bool offer;
    std::vector<std::string> lines;
  };
  // The full request is 80 characters with two-digit sizes, so at 79 columns just its last word
  // wraps. At 20 columns it would need at least four rows, so a window of three gets a shorter
  // wording. Lines break between words, and offer selects the question about leaving instead.
  const Case cases[] = {
      {.cols = 70, .rows = 20, .offer = false,
       .lines = {"Please enlarge the console window to at least 80 x 25 (now 70 x 20).", "Esc leaves."}},
      {.cols = 79, .rows = 25, .offer = false,
       .lines = {"Please enlarge the console window to at least 80 x 25 (now 79 x 25). Esc", "leaves."}},
      {.cols = 40, .rows = 10, .offer = false,
       .lines = {"Please enlarge the console window to at", "least 80 x 25 (now 40 x 10). Esc leaves."}},
      {.cols = 20, .rows = 3, .offer = false,
       .lines = {"Enlarge to 80 x 25", "(now 20 x 3). Esc", "leaves."}},
      {.cols = 12, .rows = 2, .offer = false, .lines = {"Need 80x25,", "now 12x2"}},
      {.cols = 5, .rows = 1, .offer = false, .lines = {"80x25"}},
      {.cols = 70, .rows = 20, .offer = true,
       .lines = {"Leave the installer? Press Esc again to leave, any other key to wait", "for 80 x 25 (now 70 x 20)."}},
      {.cols = 20, .rows = 2, .offer = true, .lines = {"Leave? Esc again:", "yes. Other key: no."}},
      {.cols = 8, .rows = 1, .offer = true, .lines = {"Esc:"}},  // the shortest wording, cut to one row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + (c.offer ? " offer" : ""));
    std::vector<std::string> lines = con_too_small_lines(c.cols, c.rows, c.offer);
    EXPECT_EQ(lines, c.lines);
    // These limits are checked apart from the literal texts, so a reworded table row that
    // overflows its own window still fails.
    EXPECT_LE(static_cast<int>(lines.size()), c.rows);
    for (const std::string& l : lines) EXPECT_LE(static_cast<int>(l.size()), c.cols) << l;
  }
}

TEST(ConsoleKeys, AHiddenGridLetsOnlyReleasesThroughAndEscOffersToLeave) {
  // The offer counts 0 for no question, 1 for a question on screen and 2 for a confirmed wish to
  // leave.
  struct Case {
    const char* what;
    int offer_before;
    Bytes bytes;
    Bytes through;
    int offer_after;
  };
  // A prefix shares the fate of the byte it belongs to: E0 50 is held back whole, E0 D0 passes
  // whole. Esc moves the offer on its press, so 0x81 changes nothing and two presses in one call
  // go from 0 to 2. Pause counts as another key and resets the offer, although its 0x1D is also
  // the code in Right Ctrl, which leaves the offer alone.
  const Case cases[] = {
      {.what = "Enter press and release", .offer_before = 0, .bytes = {0x1C, 0x9C},
       .through = {0x9C}, .offer_after = 0},
      {.what = "an arrow with E0", .offer_before = 0, .bytes = {0xE0, 0x50, 0xE0, 0xD0},
       .through = {0xE0, 0xD0}, .offer_after = 0},
      {.what = "Esc once asks", .offer_before = 0, .bytes = {0x01, 0x81}, .through = {0x81},
       .offer_after = 1},
      {.what = "Esc again leaves", .offer_before = 1, .bytes = {0x01, 0x81}, .through = {0x81},
       .offer_after = 2},
      {.what = "Esc twice in one go", .offer_before = 0, .bytes = {0x01, 0x81, 0x01, 0x81},
       .through = {0x81, 0x81}, .offer_after = 2},
      {.what = "another key takes the offer back", .offer_before = 1, .bytes = {0x2D, 0xAD},
       .through = {0xAD}, .offer_after = 0},
      {.what = "Shift alone does not", .offer_before = 1, .bytes = {0x2A, 0xAA}, .through = {0xAA},
       .offer_after = 1},
      {.what = "Right Ctrl alone does not", .offer_before = 1, .bytes = {0xE0, 0x1D, 0xE0, 0x9D},
       .through = {0xE0, 0x9D}, .offer_after = 1},
      {.what = "Pause: both halves held back and let go", .offer_before = 1,
       .bytes = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, .through = {0xE1, 0x9D, 0xC5},
       .offer_after = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the case is const and too_small_keys reads the offer and writes it back
    // through the pointer.
    int offer = c.offer_before;
    Bytes out;
    too_small_keys(c.bytes, &offer, out);
    EXPECT_EQ(out, c.through);
    EXPECT_EQ(offer, c.offer_after);
  }
}

// What the dialog loop's polls see of the console's mouse records.
TEST(ConsoleMouse, APressIsKeptUntilAPollHasSeenIt) {
  // Takes cells and scales them by 8 to mouse units, so cell 39,13 becomes 312,104.
  auto at = [](int buttons, int col, int row) { return ConMouse{buttons, col * 8, row * 8}; };
  auto same = [](ConMouse a, ConMouse b) { return a.buttons == b.buttons && a.x == b.x && a.y == b.y; };
  {
    SCOPED_TRACE("a press and its release between two polls: the polls see both, in place");
    ConMouseQueue q;
    con_mouse_push(q, at(1, 39, 13), false);
    con_mouse_push(q, at(0, 39, 13), false);
    EXPECT_TRUE(same(con_mouse_take(q), at(1, 39, 13)));
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 39, 13)));
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 39, 13)));  // nothing new: the state stands
  }
  {
    SCOPED_TRACE("motion with the button held is one state, at its newest place");
    ConMouseQueue q;
    // Records with unchanged buttons overwrite the newest place, so three presses at 10,5, 11,5
    // and 12,6 leave one state. The change to 0 starts another.
    con_mouse_push(q, at(1, 10, 5), false);
    con_mouse_push(q, at(1, 11, 5), false);
    con_mouse_push(q, at(1, 12, 6), false);
    con_mouse_push(q, at(0, 12, 6), false);
    EXPECT_TRUE(same(con_mouse_take(q), at(1, 12, 6)));
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 12, 6)));
  }
  {
    SCOPED_TRACE("more clicks than the queue holds: the latest still makes its click");
    ConMouseQueue q;
    // Ends on i = 99, a release, so the press pushed next is a change of buttons and gets a state
    // of its own.
    for (int i = 0; i < 100; ++i) con_mouse_push(q, at(i % 2 == 0 ? 1 : 0, i % 80, 3), false);
    con_mouse_push(q, at(1, 40, 20), false);
    con_mouse_push(q, at(0, 40, 20), false);
    // One take more than the queue holds. A full queue gives the last press and release as its
    // final two states, and the extra take repeats the release.
    ConMouse seen[ConMouseQueue::CAPACITY + 1];
    for (ConMouse& m : seen) m = con_mouse_take(q);
    EXPECT_TRUE(same(seen[ConMouseQueue::CAPACITY - 2], at(1, 40, 20)));
    EXPECT_TRUE(same(seen[ConMouseQueue::CAPACITY - 1], at(0, 40, 20)));
    EXPECT_TRUE(same(seen[ConMouseQueue::CAPACITY], at(0, 40, 20)));
  }
  {
    SCOPED_TRACE("a click made before the dialog started acts on nothing");
    ConMouseQueue q;
    con_mouse_push(q, at(1, 39, 13), false);
    con_mouse_push(q, at(0, 39, 13), false);
    // Settling drops the waiting press but keeps the newest state, so the first take already shows
    // the button up.
    con_mouse_settle(q);
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 39, 13)));
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 39, 13)));
  }
  {
    SCOPED_TRACE("a press before the dialog, its release after: the release is seen, as polled");
    ConMouseQueue q;
    con_mouse_push(q, at(1, 39, 13), false);
    con_mouse_settle(q);
    // The settled state still has the button down, so this release counts as a change and the next
    // take returns it at its new row.
    con_mouse_push(q, at(0, 39, 14), false);
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 39, 14)));
  }
  {
    SCOPED_TRACE("while the grid is hidden a button can only be let go, where it last was");
    ConMouseQueue q;
    con_mouse_push(q, at(1, 20, 10), false);
    // The third argument says the grid is hidden. Button 2 was not down before, so 3 is cut to the
    // held 1 and the place stays at 20,10; the later 0 lets go there too, not at 6,6.
    con_mouse_push(q, at(3, 5, 5), true);
    con_mouse_push(q, at(0, 6, 6), true);
    EXPECT_TRUE(same(con_mouse_take(q), at(1, 20, 10)));
    EXPECT_TRUE(same(con_mouse_take(q), at(0, 20, 10)));
    // Two takes emptied the queue, so the hidden record with buttons 3 left no state of its own.
    EXPECT_EQ(q.count, 0);
  }
}

}  // namespace
