// The polled mouse over the platform's mouse facility (here the headless one, driven by a
// script), and the headless script's delivery at the program's waits.
#include <gtest/gtest.h>

#include <climits>

#include "input/keyboard.h"
#include "platform/keyboard_testing.h"
#include "input/mouse_testing.h"
#include "platform/binding.h"
#include "support/headless_internal.h"
#include "support/headless.h"

namespace {
TEST(Mouse, ButtonMaskFollowsTheReportedCount) {
  struct { int count; int32_t mask; } cases[] = {
      {0, 0}, {1, 0}, {2, 3}, {3, 7}, {5, 31},
      {-1, 0},           // a count that reads as negative
      {0xFFFF, 0},       // the same as a 16-bit answer
      {0x10002, 3},      // only the low 16 bits are the count
      {40, INT32_MAX},   // more buttons than a 32-bit mask holds: all bits, no overflow
  };
  for (auto& c : cases) {
    headless_reset();
    headless_set_mouse_buttons(c.count);
    EXPECT_EQ(mouse_init(), c.mask) << c.count;
    EXPECT_EQ(mouse_button_mask, c.mask) << c.count;
  }
}

TEST(Mouse, WithoutAMouseEveryOperationIsHarmless) {
  for (int count : {0, 1, -3}) {
    headless_reset();
    headless_set_mouse_buttons(count);
    ASSERT_EQ(mouse_init(), 0);
    headless_script_mouse(MOUSE_LEFT | MOUSE_RIGHT, 10, 5);
    platform_idle_wait();
    mouse_set_position(100, 100);
    mouse_show();
    EXPECT_FALSE(mouse_pointer_visible());
    mouse_hide();
    int x = -7, y = -9;
    EXPECT_EQ(mouse_read(&x, &y), 0);
    EXPECT_EQ(x, -7) << "the targets stay untouched";
    EXPECT_EQ(y, -9);
    EXPECT_EQ(mouse_buttons(), 0);
    int hx = -1, hy = -1;
    headless_mouse_poll(&hx, &hy);
    EXPECT_EQ(hx, 80) << "mouse_set_position did not reach the facility";
  }
}

TEST(Mouse, ReadsButtonsAndPositionsInVirtualPixels) {
  headless_reset();
  ASSERT_EQ(mouse_init(), 3);
  mouse_set_position(0, 0);
  int x = -1, y = -1;
  EXPECT_EQ(mouse_read(&x, &y), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  mouse_set_position(639, 199);
  EXPECT_EQ(mouse_read(&x, &y), 0);
  EXPECT_EQ(x >> 3, 79);
  EXPECT_EQ(y >> 3, 24);
  struct { int buttons, col, row; } steps[] = {
      {MOUSE_LEFT, 40, 12}, {MOUSE_LEFT, 41, 13}, {0, 41, 13}, {MOUSE_RIGHT, 0, 0}, {4 | MOUSE_LEFT, 79, 24},
  };
  for (auto& s : steps) headless_script_mouse(s.buttons, s.col, s.row);
  for (auto& s : steps) {
    platform_idle_wait();
    EXPECT_EQ(mouse_read(&x, &y), s.buttons) << "the middle button bit is passed on";
    EXPECT_EQ(x >> 3, s.col);
    EXPECT_EQ(y >> 3, s.row);
    EXPECT_EQ(mouse_buttons(), s.buttons);
  }
  EXPECT_EQ(mouse_read(nullptr, nullptr), 5) << "null targets are allowed";
  EXPECT_EQ(headless_steps_left(), 0);
}

TEST(Mouse, PointerCounterShowsOnlyAtZero) {
  headless_reset();
  ASSERT_NE(mouse_init(), 0);
  mouse_set_position(0, 0);
  EXPECT_FALSE(mouse_pointer_visible()) << "hidden after init, even after a move";
  mouse_show();
  EXPECT_TRUE(mouse_pointer_visible());
  mouse_show();  // no higher than 0
  mouse_hide();
  EXPECT_FALSE(mouse_pointer_visible());
  mouse_show();
  EXPECT_TRUE(mouse_pointer_visible()) << "each hide/show pair leaves it visible";
  mouse_hide();
  mouse_hide();
  mouse_show();
  EXPECT_FALSE(mouse_pointer_visible()) << "two hides need two shows";
  mouse_show();
  EXPECT_TRUE(mouse_pointer_visible());
  mouse_init();
  EXPECT_FALSE(mouse_pointer_visible()) << "a reset hides it again";
}

void count_wait(int n) {
  // Adds a key at the third wait: the hook may extend the script.
  if (n == 3) headless_script_key('z');
}

TEST(HeadlessScript, OneStepAtEachWait) {
  headless_reset();
  ASSERT_NE(kbd_install(), 0);
  mouse_init();
  headless_script_key('A');
  headless_script_text("b!");
  headless_script_key(KEY_UP);
  headless_script_key(0x3B00);
  headless_script_mouse(MOUSE_LEFT, 3, 4);
  headless_set_wait_hook(count_wait);
  EXPECT_EQ(headless_steps_left(), 6);
  EXPECT_EQ(kbd_peek(), 0) << "nothing arrives before the program waits";
  int32_t expected[] = {'A', 'b', '!', KEY_UP, 0x3B00};
  for (int32_t k : expected) {
    platform_idle_wait();
    EXPECT_EQ(kbd_get(), k);
    EXPECT_EQ(kbd_get(), 0) << "one step per wait";
  }
  EXPECT_EQ(mouse_buttons(), 0);
  platform_idle_wait();
  EXPECT_EQ(mouse_buttons(), MOUSE_LEFT);
  EXPECT_EQ(headless_steps_left(), 1) << "the hook at wait 3 appended one key";
  platform_idle_wait();
  EXPECT_EQ(kbd_get(), 'z');
  EXPECT_EQ(headless_wait_count(), 7);
  EXPECT_EQ(key_state[0x2A], 0) << "shifted characters release their shift";
  kbd_uninstall();
}

TEST(HeadlessScript, KeyBytes) {
  using B = std::vector<uint8_t>;
  struct { int key; B bytes; } cases[] = {
      {'a', {0x1E, 0x9E}},
      {'A', {0x2A, 0x1E, 0x9E, 0xAA}},
      {'+', {0x4E, 0xCE}},
      {'_', {0x2A, 0x0C, 0x8C, 0xAA}},
      {KEY_ENTER, {0x1C, 0x9C}},
      {KEY_ESCAPE, {0x01, 0x81}},
      {KEY_UP, {0xE0, 0x48, 0xE0, 0xC8}},
      {0x4C00, {0x4C, 0xCC}},
      {0x9C00, {0xE0, 0x1C, 0xE0, 0x9C}},
      {0xC500, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {0xC600, {0xE0, 0x46, 0xE0, 0xC6}},
      {0x80, {}}, {0x01, {}}, {0, {}}, {0x10000, {}},
  };
  for (auto& c : cases) EXPECT_EQ(headless_key_bytes(c.key), c.bytes) << std::hex << c.key;
}

TEST(HeadlessScript, WaitingPastTheEndFailsTheTest) {
  EXPECT_EXIT(
      {
        headless_reset();
        headless_script_key('a');
        platform_idle_wait();
        platform_idle_wait();
      },
      ::testing::ExitedWithCode(99), "script is used up.*wait 2");
  EXPECT_EXIT(headless_script_key(0xE9), ::testing::ExitedWithCode(99), "no key of the US layout");
}

TEST(HeadlessScript, ResetStartsOver) {
  headless_reset();
  ASSERT_NE(kbd_install(), 0);
  kbd_feed_scan_code(0x2A);
  headless_script_key('q');
  headless_set_mouse_buttons(0);
  headless_set_key_for_read('y');
  EXPECT_EQ(platform().input_read_key(), 'y');
  headless_reset();
  EXPECT_EQ(kbd_is_installed(), 0);
  EXPECT_EQ(key_state[0x2A], 0);
  EXPECT_EQ(headless_steps_left(), 0);
  EXPECT_EQ(headless_wait_count(), 0);
  EXPECT_EQ(mouse_init(), 3);
  EXPECT_EQ(platform().input_read_key(), KEY_ENTER);
  EXPECT_STREQ(platform().name, "headless");
}
// A binding with a pointer of its own, counted the way a PC mouse driver counts (visible only
// at 0, a show never above 0): every mouse_show and mouse_hide reaches it, so its pointer is
// visible exactly when the core says so; without a mouse nothing reaches it.
namespace driver_pointer {
int counter = -1, calls = 0;
void show() {
  ++calls;
  if (counter < 0) ++counter;
}
void hide() {
  ++calls;
  --counter;
}
}  // namespace driver_pointer

TEST(Mouse, ShowAndHideReachADriversOwnPointerInStep) {
  using namespace driver_pointer;
  PlatformBinding with_pointer = *headless_binding();
  with_pointer.mouse_pointer_show = show;
  with_pointer.mouse_pointer_hide = hide;
  // 1 show, 0 hide; a step list that nests, shows past 0, and hides again.
  const char* steps = "11001010111000";
  for (int buttons : {2, 0}) {
    headless_reset();
    headless_set_mouse_buttons(buttons);
    platform_bind(&with_pointer);
    counter = -1;  // a reset leaves the driver's pointer hidden
    calls = 0;
    mouse_init();
    for (const char* p = steps; *p; ++p) {
      if (*p == '1') {
        mouse_show();
      } else {
        mouse_hide();
      }
      if (buttons) {
        EXPECT_EQ(counter == 0, mouse_pointer_visible()) << "after step " << p - steps;
      }
    }
    EXPECT_EQ(calls, buttons ? 14 : 0) << buttons;
  }
  platform_bind(headless_binding());
}

}  // namespace
