// The text memory and its operations, and when it reaches the display.
#include <cstring>
#include <string>
#include <vector>

#include "support/tui_fixture.h"
#include "tui/screen_testing.h"

namespace {

class Screen : public HeadlessScreen {};

// Each operation against the cells it must change (as cell numbers, row x 80 + column) with
// the value they must get; every other cell keeps its value.
TEST_F(Screen, CellOperationsWriteExactlyTheirRun) {
  struct Case {
    const char* what;
    void (*op)();
    int first;              // first changed cell
    std::vector<uint16_t> values;  // its new value and those of the following cells
  };
  const std::vector<Case> cases = {
      {.what = "put_cell", .op = [] { put_cell(7, 3, 'A', 0x1F); }, .first = 3 * 80 + 7,
       .values = {0x1F41}},
      {.what = "put_cell at the last cell", .op = [] { put_cell(79, 24, 0xDB, 0x4F); },
       .first = 1999, .values = {0x4FDB}},
      {.what = "fill_cells of 0", .op = [] { fill_cells(10, 10, 'x', 0, 0x17); }, .first = 0,
       .values = {}},
      {.what = "fill_cells of -5", .op = [] { fill_cells(10, 10, 'x', -5, 0x17); }, .first = 0,
       .values = {}},
      {.what = "fill_cells of 1", .op = [] { fill_cells(10, 10, 'x', 1, 0x17); }, .first = 810,
       .values = {0x1778}},
      {.what = "fill_cells from (70, 3) of 15 runs on into row 4",
       .op = [] { fill_cells(70, 3, 0xCD, 15, 0x17); }, .first = 3 * 80 + 70,
       .values = std::vector<uint16_t>(15, 0x17CD)},
      {.what = "fill_cells of 4 (even)", .op = [] { fill_cells(0, 0, ' ', 4, 0x00); }, .first = 0,
       .values = std::vector<uint16_t>(4, 0x0020)},
      {.what = "put_text", .op = [] { put_text(27, 11, "Error", 0x1F); }, .first = 11 * 80 + 27,
       .values = {0x1F45, 0x1F72, 0x1F72, 0x1F6F, 0x1F72}},
      {.what = "put_text of an empty text", .op = [] { put_text(27, 11, "", 0x1F); }, .first = 0,
       .values = {}},
      {.what = "put_text of a null text", .op = [] { put_text(27, 11, nullptr, 0x1F); },
       .first = 0, .values = {}},
      {.what = "put_text does not stop at the end of a row",
       .op = [] { put_text(77, 5, "ABCDE", 0x70); }, .first = 5 * 80 + 77,
       .values = {0x7041, 0x7042, 0x7043, 0x7044, 0x7045}},
      {.what = "put_text with code page 437 bytes",
       .op = [] { put_text(0, 24, "\xC9\xCD\xBB\xB1", 0x08); }, .first = 24 * 80,
       .values = {0x08C9, 0x08CD, 0x08BB, 0x08B1}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 2000; ++i) screen_cells[i] = static_cast<uint16_t>(0x0700 | (i % 200));
    std::vector<uint16_t> want(screen_cells, screen_cells + 2000);
    for (size_t k = 0; k < c.values.size(); ++k) want[static_cast<size_t>(c.first) + k] = c.values[k];
    c.op();
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(screen_cells[i], want[static_cast<size_t>(i)]) << c.what << ": cell (" << i % 80 << "," << i / 80 << ")";
  }
}

// clear_screen fills all 2000 cells and records the pair as the background cell that erasing
// paints with; it shows the result on the display at once.
TEST_F(Screen, ClearScreenSetsTheBackgroundCell) {
  EXPECT_EQ(screen_background_char(), 0xB1);
  EXPECT_EQ(screen_background_attr(), 0x08);
  clear_screen('.', 0x1E);
  EXPECT_EQ(screen_background_char(), '.');
  EXPECT_EQ(screen_background_attr(), 0x1E);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(screen_cells[i], 0x1E2E) << i;
    ASSERT_EQ(headless_cells()[i], 0x1E2E) << i;
  }
  Dialog* d = dialog_create(5, 3);
  dialog_add_text(d, "Hi");
  dialog_draw(d);
  clear_screen(' ', 0x00);  // a later background is what an erase uses
  dialog_draw(d);
  dialog_erase(d);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(screen_cells[i], 0x0020) << i;
  dialog_destroy(d);
}

// Single cell writes wait for the next drawing operation or wait; the display then gets the
// text memory and the cursor as they stand.
TEST_F(Screen, TextMemoryReachesTheDisplayAfterDrawingAndBeforeEveryWait) {
  put_cell(0, 0, 'Q', 0x4F);
  set_cursor(12, 7);
  hide_cursor();
  EXPECT_EQ(headless_cells()[0], 0x08B1) << "a cell write alone is not presented";
  headless_script_key('x');
  platform_idle_wait();
  ASSERT_EQ(snaps().size(), 1u);
  EXPECT_EQ(snaps()[0].at(0, 0), 0x4F51);
  EXPECT_FALSE(snaps()[0].cursor_visible);
  EXPECT_EQ(kbd_get(), 'x');

  set_cursor(33, 20);
  show_cursor();
  fill_cells(0, 1, 'z', 3, 0x30);
  screen_present();
  EXPECT_EQ(headless_cells()[81], 0x307A);
  EXPECT_TRUE(headless_cursor_visible());
  EXPECT_EQ(headless_cursor_col(), 33);
  EXPECT_EQ(headless_cursor_row(), 20);
  EXPECT_EQ(screen_cursor_col(), 33);
  EXPECT_EQ(screen_cursor_row(), 20);

  put_cell(5, 5, 'D', 0x17);
  Dialog* d = dialog_create(40, 10);
  dialog_add_text(d, "drawn");
  dialog_draw(d);
  EXPECT_EQ(0, std::memcmp(headless_cells(), screen_cells, sizeof screen_cells));
  EXPECT_FALSE(headless_cursor_visible()) << "drawing a dialog hides the cursor";
  EXPECT_EQ(headless_cursor_col(), 0);
  EXPECT_EQ(headless_cursor_row(), 0);
  put_cell(6, 6, 'E', 0x17);
  dialog_draw_item(d, d->items, 0);
  EXPECT_EQ(headless_cells()[6 * 80 + 6], 0x1745) << "drawing an item presents too";
  dialog_destroy(d);
}

// Start, give back, start again; without a display screen_init reports 0 and nothing is shown.
TEST(ScreenLifecycle, InitRestoreAndFailure) {
  platform_bind(headless_binding());
  headless_reset();
  screen_restore();  // never initialised: nothing happens
  EXPECT_FALSE(headless_display_active());
  EXPECT_FALSE(screen_is_initialised());

  headless_set_display_available(false);
  EXPECT_EQ(screen_init(), 0);
  EXPECT_FALSE(screen_is_initialised());
  EXPECT_FALSE(headless_display_active());
  put_cell(0, 0, 'A', 0x17);
  screen_present();
  EXPECT_EQ(headless_cells()[0], 0) << "nothing is presented without a display";

  headless_set_display_available(true);
  ASSERT_EQ(screen_init(), 1);
  EXPECT_TRUE(headless_display_active());
  // A fresh text screen: blanks, the cursor visible at the top left.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(headless_cells()[i], 0x0720) << i;
  EXPECT_TRUE(headless_cursor_visible());
  EXPECT_EQ(headless_cursor_col(), 0);
  EXPECT_EQ(headless_cursor_row(), 0);

  screen_restore();
  EXPECT_FALSE(headless_display_active());
  EXPECT_FALSE(screen_is_initialised());
  put_cell(1, 0, 'B', 0x17);
  screen_present();
  EXPECT_NE(headless_cells()[1], 0x1742) << "after the restore nothing reaches the display";
  screen_restore();  // a second time: nothing
  EXPECT_FALSE(headless_display_active());

  ASSERT_EQ(screen_init(), 1);
  EXPECT_TRUE(headless_display_active());
  screen_restore();
}

// Cells outside the text memory are dropped instead of written past it.
TEST_F(Screen, WritesOutsideTheGridStayInsideTheMemory) {
  std::vector<uint16_t> before(screen_cells, screen_cells + 2000);
  put_cell(0, 25, 'X', 0x17);
  put_cell(-1, 0, 'X', 0x17);
  fill_cells(75, 24, 'Y', 10, 0x17);
  put_text(78, 24, "ZZZZ", 0x17);
  for (int i = 0; i < 1995; ++i) ASSERT_EQ(screen_cells[i], before[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(screen_cells[1995], 0x1759);
  EXPECT_EQ(screen_cells[1997], 0x1759);
  EXPECT_EQ(screen_cells[1998], 0x175A);
  EXPECT_EQ(screen_cells[1999], 0x175A);
}

}  // namespace

// A binding offering its own text memory: the screen writes there (screen_cells untouched),
// presents that memory, and fill_cells gives the same cells whatever the run's alignment.
namespace display_memory {
alignas(4) uint16_t storage[2001 + 2];
uint16_t* offered = nullptr;
uint16_t* offer() { return offered; }
const uint16_t* presented = nullptr;
void present(const uint16_t* cells, int c, int r, int v) {
  presented = cells;
  headless_binding()->display_present(cells, c, r, v);
}
}  // namespace display_memory

TEST(ScreenDisplayMemory, WritesGoToTheOfferedMemoryAtAnyAlignment) {
  using namespace display_memory;
  headless_reset();
  PlatformBinding with_memory = *headless_binding();
  with_memory.display_memory = offer;
  with_memory.display_present = present;
  // Memory starting on a 4-byte boundary and one starting two bytes past it.
  for (int shift : {0, 1}) {
    offered = storage + shift;
    platform_bind(&with_memory);
    std::memset(screen_cells, 0, sizeof screen_cells);
    ASSERT_EQ(screen_init(), 1);
    EXPECT_EQ(screen_text_memory(), offered);
    EXPECT_EQ(offered[0], 0x0720);
    // Runs of each length from each of the first columns, against a cell-by-cell model.
    for (int col = 0; col < 3; ++col) {
      for (int count = 1; count <= 6; ++count) {
        for (int i = 0; i < 2000; ++i) offered[i] = static_cast<uint16_t>(i);
        fill_cells(col, 2, 'w', count, 0x5E);
        for (int i = 0; i < 2000; ++i) {
          bool inside = i >= 160 + col && i < 160 + col + count;
          ASSERT_EQ(offered[i], inside ? 0x5E77 : i) << "shift " << shift << " col " << col
                                                     << " count " << count << " cell " << i;
        }
      }
    }
    offered[2000] = 0xAAAA;
    fill_cells(78, 24, 'e', 9, 0x17);  // clipped at the last cell
    EXPECT_EQ(offered[1999], 0x1765);
    EXPECT_EQ(offered[2000], 0xAAAA) << "nothing written past the last cell";
    clear_screen(' ', 0x1F);
    EXPECT_EQ(presented, offered);
    EXPECT_EQ(offered[1234], 0x1F20);
    for (uint16_t c : screen_cells) ASSERT_EQ(c, 0) << "the own array stays untouched";
    screen_restore();
    EXPECT_EQ(screen_text_memory(), screen_cells);
  }
  // A binding whose display_memory returns null keeps the screen's own array.
  offered = nullptr;
  platform_bind(&with_memory);
  ASSERT_EQ(screen_init(), 1);
  EXPECT_EQ(screen_text_memory(), screen_cells);
  screen_restore();
  platform_bind(headless_binding());
}
