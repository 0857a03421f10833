// The keyboard driver's logical model: scan-code byte strings against reduced key values and
// key states, the queue limit, the latches, and the read operations.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "input/keyboard.h"
#include "platform/keyboard_testing.h"
#include "platform/binding.h"
#include "support/headless.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Feeds raw scan-code bytes to the keyboard driver and checks what comes out: reduced key values
// from the queue, the up or down entry of each key number, and the count of bytes a prefix still
// marks. The fixture gives a test a freshly reset and installed driver and uninstalls it
// afterwards, while the lifecycle and table tests manage that themselves. Bytes go in through feed
// and keys come out through kbd_get, usually on one thread, so results are there as soon as feed
// returns. The last test puts the feeding on a second thread to check the queue between two
// threads.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_reset();
    ASSERT_NE(kbd_install(), 0);
  }
  // Googletest calls this even when SetUp failed an assertion; uninstalling without an install is
  // harmless, as InstallFailsWhenTheBindingRefuses checks.
  void TearDown() override { kbd_uninstall(); }
};

// The driver remembers a prefix between bytes, so a sequence may be split over several calls, as
// the Pause test does.
void feed(const Bytes& bytes) {
  for (uint8_t b : bytes) kbd_feed_scan_code(b);
}

// kbd_get returns 0 for an empty queue, which ends the loop.
std::vector<int32_t> drain() {
  std::vector<int32_t> keys;
  while (int32_t k = kbd_get()) keys.push_back(k);
  return keys;
}

// Comparing text makes a failure print the key codes in hexadecimal. The longest piece is a blank,
// 0x, eight digits and the terminator, 12 bytes, which fits the buffer.
std::string hex(const std::vector<int32_t>& v) {
  std::string s;
  char buf[16];
  for (int32_t k : v) {
    std::snprintf(buf, sizeof buf, "%s0x%X", s.empty() ? "" : " ", static_cast<unsigned>(k));
    s += buf;
  }
  return s;
}

struct SequenceCase {
  const char* what;
  Bytes bytes;
  std::vector<int32_t> keys;                      // reduced values, in queue order
  std::vector<std::pair<int, int>> states = {};   // key number -> expected key_state entry
  // Nonzero only for a sequence that stops while its prefix still marks a coming byte.
  int prefix_after = 0;
};

TEST_F(Keyboard, ScanCodeSequencesGiveReducedValuesAndKeyStates) {
  // Bit 7 of a byte means release: 0x1E presses key 0x1E and 0x9E releases it. A prefix moves the
  // key to its number plus 0x80, so E0 48 sets entry 0xC8. In the shift + grey up case, E0 AA
  // releases entry 0xAA and leaves the real shift 0x2A down, so E0 48 still gives '8'. E0 2A then
  // sets 0xAA, and the final AA clears only 0x2A.
  const SequenceCase cases[] = {
      {.what = "a key", .bytes = {0x1E, 0x9E}, .keys = {'a'}, .states = {{0x1E, 0}}},
      {.what = "held a key stays down", .bytes = {0x1E}, .keys = {'a'}, .states = {{0x1E, 1}}},
      {.what = "typematic repeats queue like presses", .bytes = {0x1E, 0x1E, 0x1E, 0x9E},
       .keys = {'a', 'a', 'a'}},
      {.what = "left shift + a", .bytes = {0x2A, 0x1E, 0x9E, 0xAA}, .keys = {'A'},
       .states = {{0x2A, 0}}},
      {.what = "right shift + 1", .bytes = {0x36, 0x02, 0x82, 0xB6}, .keys = {'!'}},
      {.what = "shift + 2 gives the commercial at", .bytes = {0x2A, 0x03, 0x83, 0xAA},
       .keys = {0x40}},
      {.what = "shift released before the key", .bytes = {0x2A, 0xAA, 0x1E, 0x9E}, .keys = {'a'}},
      {.what = "caps lock has no effect", .bytes = {0x3A, 0xBA, 0x1E, 0x9E}, .keys = {'a'}},
      {.what = "ctrl + c gives c", .bytes = {0x1D, 0x2E, 0xAE, 0x9D}, .keys = {'c'},
       .states = {{0x1D, 0}}},
      {.what = "alt + x gives x", .bytes = {0x38, 0x2D, 0xAD, 0xB8}, .keys = {'x'}},
      {.what = "ctrl and alt alone are not queued", .bytes = {0x1D, 0x38, 0xE0, 0x1D, 0xE0, 0x38},
       .keys = {}, .states = {{0x1D, 1}, {0x38, 1}, {0x9D, 1}, {0xB8, 1}}},
      {.what = "grey up arrow", .bytes = {0xE0, 0x48, 0xE0, 0xC8}, .keys = {KEY_UP},
       .states = {{0xC8, 0}}},
      {.what = "keypad 8 without shift", .bytes = {0x48, 0xC8}, .keys = {KEY_UP}},
      {.what = "keypad 8 with num lock on still gives up", .bytes = {0x45, 0xC5, 0x48, 0xC8},
       .keys = {KEY_UP}},
      {.what = "keypad 2 and grey down", .bytes = {0x50, 0xD0, 0xE0, 0x50, 0xE0, 0xD0},
       .keys = {KEY_DOWN, KEY_DOWN}},
      {.what = "shift + keypad 8 gives 8", .bytes = {0x2A, 0x48, 0xC8, 0xAA}, .keys = {'8'}},
      {.what = "shift + grey up gives 8 (fake shift lands on 0xAA)",
       .bytes = {0x2A, 0xE0, 0xAA, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x2A, 0xAA}, .keys = {'8'},
       .states = {{0x2A, 0}, {0xAA, 1}}},
      {.what = "right shift + grey down gives 2", .bytes = {0x36, 0xE0, 0x50, 0xE0, 0xD0, 0xB6},
       .keys = {'2'}},
      {.what = "enter and keypad enter", .bytes = {0x1C, 0x9C, 0xE0, 0x1C, 0xE0, 0x9C},
       .keys = {KEY_ENTER, KEY_ENTER}},
      {.what = "keypad slash", .bytes = {0xE0, 0x35, 0xE0, 0xB5}, .keys = {'/'}},
      {.what = "shift + keypad slash", .bytes = {0x2A, 0xE0, 0x35, 0xE0, 0xB5, 0xAA},
       .keys = {'?'}},
      {.what = "print screen gives *, its shift code only sets 0xAA",
       .bytes = {0xE0, 0x2A, 0xE0, 0x37}, .keys = {'*'},
       .states = {{0xAA, 1}, {0xB7, 1}, {0x2A, 0}}},
      {.what = "print screen release", .bytes = {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA},
       .keys = {'*'}, .states = {{0xAA, 0}, {0xB7, 0}}},
      {.what = "tab and shift + tab", .bytes = {0x0F, 0x8F, 0x2A, 0x0F, 0x8F, 0xAA},
       .keys = {KEY_TAB, KEY_TAB}},
      {.what = "backspace with and without shift", .bytes = {0x0E, 0x8E, 0x36, 0x0E, 0x8E, 0xB6},
       .keys = {KEY_BACKSPACE, KEY_BACKSPACE}},
      {.what = "escape", .bytes = {0x01, 0x81}, .keys = {KEY_ESCAPE}},
      {.what = "function keys ignore shift",
       .bytes = {0x3B, 0xBB, 0x2A, 0x3B, 0xBB, 0x44, 0xC4, 0x57, 0xD7, 0x58, 0xD8, 0xAA},
       .keys = {0x3B00, 0x3B00, 0x4400, 0x5700, 0x5800}},
      {.what = "navigation keys reduce to the keypad scan code",
       .bytes = {0xE0, 0x47, 0xE0, 0x4F, 0xE0, 0x49, 0xE0, 0x51, 0xE0, 0x52, 0xE0, 0x53, 0xE0, 0x4B, 0xE0, 0x4D},
       .keys = {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300, 0x4B00, 0x4D00},
       .states = {{0xC7, 1}, {0xCF, 1}, {0xD3, 1}}},
      {.what = "keypad 5 without shift", .bytes = {0x4C, 0xCC}, .keys = {0x4C00}},
      {.what = "keypad minus, plus, asterisk, point with shift",
       .bytes = {0x4A, 0x4E, 0x37, 0x2A, 0x53, 0xAA}, .keys = {'-', '+', '*', '.'}},
      {.what = "space", .bytes = {0x39, 0xB9}, .keys = {' '}},
      {.what = "pause queues nothing and latches 0xC5",
       .bytes = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, .keys = {},
       .states = {{0xC5, 1}, {0x9D, 0}, {0x45, 0}}},
      {.what = "ctrl+break latches 0xC6", .bytes = {0xE0, 0x46, 0xE0, 0xC6}, .keys = {},
       .states = {{0xC6, 1}, {0x46, 0}}},
      {.what = "controller acknowledge byte is a release of key 0x7A", .bytes = {0xFA, 0xFE, 0x00},
       .keys = {}, .states = {{0x7A, 0}, {0x00, 1}}},
      {.what = "unused scan codes are not queued", .bytes = {0x54, 0x55, 0x56, 0x59, 0x5B, 0x7F},
       .keys = {}, .states = {{0x54, 1}, {0x7F, 1}}},
      {.what = "a lone E0 is pending for the next byte", .bytes = {0xE0}, .keys = {}, .states = {},
       .prefix_after = 1},
      {.what = "a lone E1 marks two bytes", .bytes = {0xE1, 0x1D}, .keys = {},
       .states = {{0x9D, 1}}, .prefix_after = 1},
      {.what = "a later E0 replaces a running E1", .bytes = {0xE1, 0xE0, 0x48, 0x1E},
       .keys = {KEY_UP, 'a'}},
      {.what = "prefixed key sets the prefixed entry only", .bytes = {0xE0, 0x1D}, .keys = {},
       .states = {{0x9D, 1}, {0x1D, 0}}},
  };
  for (const SequenceCase& c : cases) {
    // Each case needs an empty queue, released keys and no pending prefix. An install on top of
    // another keeps the waiting keys, so the reset has to come first.
    headless_reset();
    ASSERT_NE(kbd_install(), 0);
    feed(c.bytes);
    EXPECT_EQ(hex(drain()), hex(c.keys)) << c.what;
    for (auto [key, state] : c.states) EXPECT_EQ(key_state[key], state) << c.what << ", key 0x" << std::hex << key;
    EXPECT_EQ(prefix_count, c.prefix_after) << c.what;
  }
}

TEST_F(Keyboard, PauseDuringItsSequenceSetsAndClearsTheE1MarkedCtrl) {
  // E1 marks the next two bytes. The first, 0x1D, lands on 0x9D and leaves one more to come, hence
  // the count of 1.
  feed({0xE1, 0x1D});
  EXPECT_EQ(key_state[0x9D], 1);
  EXPECT_EQ(prefix_count, 1);
  feed({0x45});
  EXPECT_EQ(key_state[0x45], 0) << "the second marked byte lands on 0xC5";
  EXPECT_EQ(key_state[0xC5], 1);
  // A second E1 marks the release half: 0x9D releases key 0x1D, which the mark turns into entry
  // 0x9D again.
  feed({0xE1, 0x9D});
  EXPECT_EQ(key_state[0x9D], 0);
  feed({0xC5});
  EXPECT_EQ(key_state[0xC5], 1) << "the release leaves the latch set";
  EXPECT_EQ(prefix_count, 0);
  EXPECT_EQ(kbd_peek(), 0);
}

TEST_F(Keyboard, LatchesAreReportedOnce) {
  struct { Bytes bytes; uint32_t key; } cases[] = {
      {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0xC500},
      {{0xE0, 0x46, 0xE0, 0xC6}, 0xC600},
  };
  for (auto& c : cases) {
    // The bytes include the release, so the key is already up when it is asked for; the latch is
    // what lets the program still see the press.
    feed(c.bytes);
    EXPECT_EQ(kbd_key_down(c.key), 1);
    // Asking clears the entry of a latched key. Without that it would read as held for good, since
    // its release does not clear it.
    EXPECT_EQ(kbd_key_down(c.key), 0);
    EXPECT_EQ(key_state[c.key >> 8], 0);
    feed(c.bytes);
    EXPECT_EQ(kbd_key_down(c.key), 1) << "each press is reported again";
  }
  // An ordinary key is not cleared by asking.
  feed({0x1E});
  EXPECT_EQ(kbd_key_down('a'), 1);
  EXPECT_EQ(kbd_key_down('a'), 1);
}

TEST_F(Keyboard, KeyDownArguments) {
  // Leaves six keys down: 0x1E, left shift 0x2A, grey up 0xC8, the prefixed shift code 0xAA, and
  // keypad plus and minus, 0x4E and 0x4A.
  feed({0x1E, 0x2A, 0xE0, 0x48, 0xE0, 0x2A, 0x4E, 0x4A});
  // Entry 0xAA has to be set here; otherwise the 0 expected for 0xAA00 would only show a key that
  // is up, not a refusal.
  ASSERT_EQ(key_state[0xAA], 1);
  // A nonzero high byte names the key and the low byte is then ignored: 0x1E41 asks for key 0x1E.
  // With a zero high byte the low byte is a character and is looked up first, so 'a' and 'A' both
  // ask for 0x1E.
  struct { uint32_t k; int expected; const char* what; } cases[] = {
      {'a', 1, "character a is key 0x1E"},
      {'A', 1, "upper-case A is the same key"},
      {0x1E00, 1, "key number in the high byte"},
      {0x2A00, 1, "left shift"},
      {0xC800, 1, "prefixed up arrow"},
      {0x4800, 0, "keypad 8 is another key"},
      {'+', 1, "plus is the keypad key 0x4E"},
      {'-', 1, "minus is the keypad key 0x4A"},
      {'=', 0, "the digit-row key of = is not held"},
      {0xAA00, 0, "the prefixed shift code is refused"},
      {0x80, 0, "characters above 0x7F are refused"},
      {0xFF, 0, "0xFF is refused"},
      {0x01, 0, "a control character no key gives maps to key 0"},
      {0x0000, 0, "key 0 is refused"},
      {0x11E00, 0, "above 0xFFFF is refused even with a held key's number"},
      {0x10000, 0, "above 0xFFFF with a zero high byte is refused"},
      {0x1E00 | 0x41, 1, "the low byte is ignored when a key number is given"},
  };
  for (auto& c : cases) EXPECT_EQ(kbd_key_down(c.k), c.expected) << c.what;
  feed({0x9E});
  EXPECT_EQ(kbd_key_down('a'), 0);
}

TEST_F(Keyboard, QueueHoldsAtMost127Keys) {
  // The queue has 128 slots, but equal head and tail mean empty, so one slot has to stay free and
  // 127 keys are the limit.
  for (int i = 0; i < 127; ++i) feed({0x10});  // q, held and repeating
  EXPECT_EQ(kbd_peek(), 'q');
  feed({0x2C});  // z: the 128th press is lost but still marks the key down
  EXPECT_EQ(key_state[0x2C], 1);
  EXPECT_EQ(kbd_get(), 'q');
  feed({0x2D});  // x: one slot is free again
  feed({0x2E});  // c: full again, lost
  std::vector<int32_t> keys = drain();
  // 127 keys less the one read plus x make 127 again: 126 times q, then x. Neither z nor c may
  // appear.
  ASSERT_EQ(keys.size(), 127u);
  for (size_t i = 0; i < 126; ++i) ASSERT_EQ(keys[i], 'q') << i;
  EXPECT_EQ(keys[126], 'x');
  EXPECT_EQ(key_state[0x2E], 1);
}

TEST_F(Keyboard, QueueWrapsAroundItsEnd) {
  // Walk head and tail past slot 127 several times.
  for (int round = 0; round < 5; ++round) {
    // Each step sends a press and its release, and only the press is queued. Five rounds of 100
    // keys move the indexes 500 places, three times past the end of 128 slots.
    for (int i = 0; i < 100; ++i) feed({static_cast<uint8_t>(0x10 + i % 10), static_cast<uint8_t>(0x90 + i % 10)});
    for (int i = 0; i < 100; ++i) ASSERT_EQ(kbd_get(), "qwertyuiop"[i % 10]) << round << " " << i;
    ASSERT_EQ(kbd_get(), 0);
  }
  // The indexes themselves are wrapped and do not keep counting up; the test for a full queue in
  // the threaded test relies on that.
  EXPECT_LT(key_queue.head.load(), 128u);
  EXPECT_EQ(key_queue.head.load(), key_queue.tail.load());
}

TEST_F(Keyboard, PeekGetAndFlush) {
  EXPECT_EQ(kbd_peek(), 0);
  EXPECT_EQ(kbd_get(), 0);
  feed({0x1E, 0x9E, 0x30, 0xB0});
  EXPECT_EQ(kbd_peek(), 'a');
  EXPECT_EQ(kbd_peek(), 'a') << "peek leaves the key queued";
  EXPECT_EQ(kbd_get(), 'a');
  EXPECT_EQ(kbd_get(), 'b');
  EXPECT_EQ(kbd_get(), 0);
  feed({0x1E, 0x1E, 0x1E});
  // Three keys are waiting at this point, so the flush has to drop them all and not just the next
  // one.
  kbd_flush();
  EXPECT_EQ(kbd_peek(), 0);
  EXPECT_EQ(key_state[0x1E], 1) << "flushing keeps the key states";
  feed({0x30});
  EXPECT_EQ(kbd_get(), 'b');
}

TEST_F(Keyboard, QueueSlotsKeepPrefixBitAndCharacter) {
  feed({0xE0, 0x1C, 0xE0, 0x48, 0x2A, 0x48});
  // A slot holds the key number in its high byte, prefix bit included, and the character in its
  // low byte. E0 1C is stored as 0x9C with 0x0D. E0 48 has no character, so its low byte is 0.
  // Keypad 8 with shift is 0x48 with 0x38, the digit 8. Reading reduces the first and third to
  // their characters and takes the prefix bit off the second.
  EXPECT_EQ(key_queue.slots[0], 0x9C0D);
  EXPECT_EQ(key_queue.slots[1], 0xC800);
  EXPECT_EQ(key_queue.slots[2], 0x4838);
  EXPECT_EQ(hex(drain()), hex({KEY_ENTER, KEY_UP, '8'}));
}

TEST(KeyboardLifecycle, InstallResetsOnlyWhenNotInstalled) {
  headless_reset();
  EXPECT_EQ(kbd_is_installed(), 0);
  // Bytes are taken in even before an install, so there is something for the install to clear.
  feed({0x1E, 0x1E, 0x2A});  // keys that arrive before install
  ASSERT_NE(kbd_install(), 0);
  EXPECT_EQ(kbd_is_installed(), 1);
  EXPECT_TRUE(headless_input_installed());
  EXPECT_EQ(kbd_peek(), 0) << "install empties the queue";
  EXPECT_EQ(key_state[0x2A], 0) << "install clears the key states";
  feed({0x1E, 0x30});
  // Installing again while installed succeeds but must not reset, or the keys typed so far would
  // be lost.
  EXPECT_NE(kbd_install(), 0);
  EXPECT_EQ(kbd_get(), 'a') << "a second install keeps the waiting keys";
  EXPECT_EQ(key_state[0x30], 1);
  kbd_uninstall();
  EXPECT_EQ(kbd_is_installed(), 0);
  EXPECT_FALSE(headless_input_installed());
  EXPECT_EQ(kbd_get(), 'b') << "uninstall does not reset the queue";
}

// A platform keyboard buffer of its own (the BIOS one on a PC) is emptied by every flush, after
// the queue, and not by reads.
namespace own_buffer {
int flushes = 0;
// Starts at a value that an empty queue cannot give, so the 0 expected later proves that flush ran
// and looked.
int32_t queued_at_flush = -1;
void flush() {
  ++flushes;
  // Peeks from inside the platform's flush, which records the state of the queue at that very
  // moment and so the order of the two steps.
  queued_at_flush = kbd_peek();
}
}  // namespace own_buffer

TEST(KeyboardLifecycle, FlushEmptiesThePlatformsOwnBufferAfterTheQueue) {
  using namespace own_buffer;
  headless_reset();
  // A copy of the headless binding, so that only the flush entry differs and the shared binding
  // stays as it was.
  PlatformBinding with_buffer = *headless_binding();
  with_buffer.input_flush = flush;
  platform_bind(&with_buffer);
  // The counters are globals and keep their values when the test is repeated in one process.
  flushes = 0;
  feed({0x1E, 0x30});
  kbd_get();
  kbd_peek();
  EXPECT_EQ(flushes, 0);
  kbd_flush();
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(queued_at_flush, 0) << "the queue is already empty when the platform's buffer is";
  // Puts the usual binding back so that later tests do not run with this test's flush.
  platform_bind(headless_binding());
}

TEST(KeyboardLifecycle, InstallFailsWhenTheBindingRefuses) {
  headless_reset();
  headless_set_input_available(false);
  EXPECT_EQ(kbd_install(), 0);
  EXPECT_EQ(kbd_is_installed(), 0);
  kbd_uninstall();  // harmless without an install
  EXPECT_EQ(kbd_is_installed(), 0);
  // Lifts the refusal again, both for later tests and to show that a failed install does not block
  // the next one.
  headless_set_input_available(true);
  EXPECT_NE(kbd_install(), 0);
  kbd_uninstall();
}

TEST(KeyboardTables, RowsAsTabled) {
  // Each row: first scan code, unshifted characters, shifted characters.
  struct { int first; const char* unshifted; const char* shifted; } rows[] = {
      {0x02, "1234567890-=", "!@#$%^&*()_+"},
      {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
      {0x4A, "-", "-"},
      {0x4E, "+", "+"},
      {0x37, "*", "*"},
      {0x39, " ", " "},
  };
  // Characters in a row belong to consecutive scan codes: in the row from 0x10, index 2 is 'e' at
  // 0x12, and 'E' in the shifted table.
  for (auto& r : rows)
    for (size_t i = 0; r.unshifted[i]; ++i) {
      EXPECT_EQ(unshifted_chars[r.first + i], static_cast<uint8_t>(r.unshifted[i])) << std::hex << r.first + i;
      EXPECT_EQ(shifted_chars[r.first + i], static_cast<uint8_t>(r.shifted[i])) << std::hex << r.first + i;
    }
  struct { int scan; int unshifted; int shifted; } same[] = {
      {0x01, 0x1B, 0x1B}, {0x0E, 0x08, 0x08}, {0x0F, 0x09, 0x09}, {0x1C, 0x0D, 0x0D},
  };
  for (auto& s : same) {
    EXPECT_EQ(unshifted_chars[s.scan], s.unshifted);
    EXPECT_EQ(shifted_chars[s.scan], s.shifted);
  }
  // Keypad navigation keys: no character, or their digit with Shift.
  const char* keypad = "789-456+1230.";
  // The 13 keys from 0x47 to 0x53. Index 3 is minus at 0x4A and index 7 plus at 0x4E, which give
  // their character without shift too. The others hold a value of 0x80 or more there, which marks
  // a key that is queued by its scan code and has no character.
  for (int i = 0; i < 13; ++i) {
    int scan = 0x47 + i;
    EXPECT_EQ(shifted_chars[scan], static_cast<uint8_t>(keypad[i])) << std::hex << scan;
    if (keypad[i] == '-' || keypad[i] == '+')
      EXPECT_EQ(unshifted_chars[scan], static_cast<uint8_t>(keypad[i]));
    else
      EXPECT_GE(unshifted_chars[scan], 0x80) << std::hex << scan;
  }
  // Function keys carry that mark in both tables, which is why shift makes no difference to them.
  for (int scan : {0x3B, 0x3C, 0x40, 0x44, 0x57, 0x58}) {
    EXPECT_GE(unshifted_chars[scan], 0x80) << std::hex << scan;
    EXPECT_GE(shifted_chars[scan], 0x80) << std::hex << scan;
  }
  // A zero in both tables stands for a key that queues nothing, such as ctrl, shift, alt, the lock
  // keys and unused codes; its up or down state is still kept.
  for (int scan : {0x00, 0x1D, 0x2A, 0x36, 0x38, 0x3A, 0x45, 0x46, 0x54, 0x55, 0x56, 0x59, 0x60, 0x7F}) {
    EXPECT_EQ(unshifted_chars[scan], 0) << std::hex << scan;
    EXPECT_EQ(shifted_chars[scan], 0) << std::hex << scan;
  }
}

TEST(KeyboardTables, CharToScanIsTheLowestKeyGivingTheCharacter) {
  for (int c = 0; c < 128; ++c) {
    int expected = 0;
    // Scan code 0 is left out because 0 means that no key gives the character, and character 0
    // itself is never searched for. Stopping at the first match gives the lowest key.
    for (int scan = 1; scan < 128 && c != 0; ++scan)
      if (unshifted_chars[scan] == c || shifted_chars[scan] == c) {
        expected = scan;
        break;
      }
    // The search alone would give the digit-row keys, 0x0D for plus and 0x0C for minus; the table
    // names the keypad keys instead.
    if (c == '+') expected = 0x4E;
    if (c == '-') expected = 0x4A;
    EXPECT_EQ(char_to_scan[c], expected) << "character 0x" << std::hex << c;
  }
  // A few by hand, so the rule above is not the only witness.
  EXPECT_EQ(char_to_scan[static_cast<uint8_t>('a')], 0x1E);
  EXPECT_EQ(char_to_scan[static_cast<uint8_t>('A')], 0x1E);
  // Shift + 8 at 0x09 comes before the keypad asterisk at 0x37, and no exception is made for it.
  EXPECT_EQ(char_to_scan[static_cast<uint8_t>('*')], 0x09);
  EXPECT_EQ(char_to_scan[static_cast<uint8_t>('_')], 0x0C);
  EXPECT_EQ(char_to_scan[static_cast<uint8_t>('.')], 0x34);
  EXPECT_EQ(char_to_scan[0x0D], 0x1C);
  EXPECT_EQ(char_to_scan[0x1B], 0x01);
  EXPECT_EQ(char_to_scan[0x7F], 0);
  EXPECT_EQ(char_to_scan[0x03], 0);
}

// Every key a US keyboard types arrives with its own character through the model.
TEST(KeyboardTables, EveryPrintableCharacterRoundTrips) {
  for (int c = 0x20; c < 0x7F; ++c) {
    headless_reset();
    ASSERT_NE(kbd_install(), 0);
    Bytes bytes = headless_key_bytes(c);
    ASSERT_FALSE(bytes.empty()) << c;
    feed(bytes);
    EXPECT_EQ(kbd_get(), c) << "character 0x" << std::hex << c;
    // The bytes for one character may include shift and releases, but they must queue a single
    // key.
    EXPECT_EQ(kbd_get(), 0);
    // The sequence has to let go of left shift again, or the next character typed would come out
    // shifted.
    EXPECT_EQ(key_state[0x2A], 0);
  }
}

// One feeder thread (the binding's reader) and the main program reading: every key arrives,
// in order, with the feeder waiting while the queue is full.
TEST_F(Keyboard, FeederThreadAndReaderAgreeOnEveryKey) {
  constexpr int N = 20000;
  const char letters[] = "qwertyuiop";
  std::thread feeder([&] {
    for (int i = 0; i < N; ++i) {
      // The driver drops a key when the queue is full, so the feeder waits for a free slot first.
      // That is enough because no other thread feeds: a slot seen free stays free until this
      // thread uses it.
      while ((key_queue.head.load(std::memory_order_acquire) + 1) % 128 ==
             key_queue.tail.load(std::memory_order_acquire))
        std::this_thread::yield();
      uint8_t scan = static_cast<uint8_t>(0x10 + i % 10);
      kbd_feed_scan_code(scan);
      // The release queues nothing, so it needs no slot of its own.
      kbd_feed_scan_code(scan | 0x80);
    }
  });
  int got = 0;
  while (got < N) {
    // Zero means the feeder has not supplied the next key yet, so the reader gives up its time
    // slice and tries again.
    int32_t k = kbd_get();
    if (!k) {
      std::this_thread::yield();
      continue;
    }
    // The letters repeat every ten keys on both sides, so a lost, doubled or swapped key shows up
    // as a wrong letter.
    ASSERT_EQ(k, letters[got % 10]) << got;
    ++got;
  }
  // Joining before the last read makes sure no key can still arrive, so an empty queue proves that
  // exactly N keys came through.
  feeder.join();
  EXPECT_EQ(kbd_get(), 0);
}
}  // namespace
